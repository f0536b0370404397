// SPDX-License-Identifier: MIT
// The page's translated strings. Each file in i18n/ registers one language
// with MirraneStrings.define(code, table); English, when its table is
// loaded, is the fallback for any missing key. Codes are those of
// languages.json. Only the table of the language the page starts in is
// loaded with the page; another is loaded when a switch asks for it.
"use strict";

var MirraneStrings = (function () {
  // The codes of languages.json; a page test loads the table of each.
  var shipped = ["en", "zh-Hans", "zh-Hant", "ja", "ko", "fr", "de", "es", "it", "pt-BR", "pt-PT", "ru", "ar", "he", "fa"];
  var tables = {};
  var loading = {};
  var rightToLeft = { ar: true, he: true, fa: true };
  // Each language by its own name, as the language catalogue
  // (languages.json) gives it.
  var names = {
    "zh-Hans": "简体中文", "zh-Hant": "繁體中文", en: "English", ja: "日本語", ko: "한국어", fr: "Français",
    de: "Deutsch", es: "Español", it: "Italiano", "pt-BR": "Português (Brasil)", "pt-PT": "Português (Portugal)",
    ru: "Русский", ar: "العربية", he: "עברית", fa: "فارسی"
  };

  function define(code, table) {
    tables[code] = table;
  }

  // Whether the table of code is loaded.
  function has(code) {
    return Object.prototype.hasOwnProperty.call(tables, code);
  }

  function isShipped(code) {
    return shipped.indexOf(code) >= 0;
  }

  // Loads the table of a shipped code once. The promise settles with
  // whether the table is there.
  function load(code) {
    if (has(code)) return Promise.resolve(true);
    if (!isShipped(code)) return Promise.resolve(false);
    if (!loading[code]) {
      loading[code] = new Promise(function (resolve) {
        var script = document.createElement("script");
        script.src = "i18n/" + code + ".js";
        script.onload = function () {
          resolve(has(code));
        };
        script.onerror = function () {
          delete loading[code];
          resolve(false);
        };
        document.head.appendChild(script);
      });
    }
    return loading[code];
  }

  // Matches a language tag to a shipped code the way the companion does:
  // case and "_" do not matter, Chinese goes by script or region, Portuguese
  // by region, otherwise the primary subtag; anything else is English.
  function resolveOne(tag) {
    if (typeof tag !== "string") return null;
    var t = tag.trim().replace(/_/g, "-").toLowerCase();
    if (!t) return null;
    for (var i = 0; i < shipped.length; i++) {
      if (shipped[i].toLowerCase() === t) return shipped[i];
    }
    if (t.indexOf("zh") === 0) {
      return /hant|-tw|-hk|-mo/.test(t) ? "zh-Hant" : "zh-Hans";
    }
    if (t.indexOf("pt") === 0) return /-br/.test(t) ? "pt-BR" : "pt-PT";
    var primary = t.split("-")[0];
    if (primary === "iw") primary = "he";
    return isShipped(primary) ? primary : null;
  }

  function resolve(tags) {
    var list = Array.isArray(tags) ? tags : [tags];
    for (var i = 0; i < list.length; i++) {
      var code = resolveOne(list[i]);
      if (code && isShipped(code)) return code;
    }
    return "en";
  }

  // The text for key in the language code, with {name} placeholders filled.
  function text(code, key, params) {
    var table = tables[code] || {};
    var value = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : (tables.en || {})[key];
    if (typeof value !== "string") value = key;
    return value.replace(/\{(\w+)\}/g, function (whole, name) {
      return params && Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole;
    });
  }

  function keys(code) {
    return Object.keys(tables[code] || {});
  }

  function direction(code) {
    return rightToLeft[code] ? "rtl" : "ltr";
  }

  // The language's own name; its code for one not shipped.
  function name(code) {
    return Object.prototype.hasOwnProperty.call(names, code) ? names[code] : code;
  }

  return { define: define, has: has, load: load, keys: keys, resolve: resolve, text: text, direction: direction, name: name };
})();

// The table of the language the page starts in (the one feedback.js picks),
// written into the document while it is parsed: it runs after this script
// and before the scripts that use it, and so before the first draw, as a
// script element of the page's own would.
document.write('<script src="i18n/' + MirraneStrings.resolve([navigator.language]) + '.js"><\/script>');
