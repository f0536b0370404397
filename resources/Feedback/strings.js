// The page's translated strings. Each file in i18n/ registers one language
// with MirraneStrings.define(code, table); English is the fallback for any
// missing key. Codes are those of languages.json.
"use strict";

var MirraneStrings = (function () {
  var tables = {};
  var rightToLeft = { ar: true, he: true, fa: true };

  function define(code, table) {
    tables[code] = table;
  }

  function has(code) {
    return Object.prototype.hasOwnProperty.call(tables, code);
  }

  // Matches a language tag to a shipped code the way the companion does:
  // case and "_" do not matter, Chinese goes by script or region, Portuguese
  // by region, otherwise the primary subtag; anything else is English.
  function resolveOne(tag) {
    if (typeof tag !== "string") return null;
    var t = tag.trim().replace(/_/g, "-").toLowerCase();
    if (!t) return null;
    var codes = Object.keys(tables);
    for (var i = 0; i < codes.length; i++) {
      if (codes[i].toLowerCase() === t) return codes[i];
    }
    if (t.indexOf("zh") === 0) {
      return /hant|-tw|-hk|-mo/.test(t) ? "zh-Hant" : "zh-Hans";
    }
    if (t.indexOf("pt") === 0) return /-br/.test(t) ? "pt-BR" : "pt-PT";
    var primary = t.split("-")[0];
    if (primary === "iw") primary = "he";
    return has(primary) ? primary : null;
  }

  function resolve(tags) {
    var list = Array.isArray(tags) ? tags : [tags];
    for (var i = 0; i < list.length; i++) {
      var code = resolveOne(list[i]);
      if (code && has(code)) return code;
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

  return { define: define, has: has, keys: keys, resolve: resolve, text: text, direction: direction };
})();
