#include "localization/language.h"
#include "localization/translation.h"

// Until the translation tables arrive, every string shows as written.
void OstConfigureLanguage() {}
std::string OstLocalized(std::string_view source) { return std::string(source); }
