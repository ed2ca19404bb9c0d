#pragma once
// The toolkit's own texts (standard buttons, the file and folder choosers,
// context menus of text fields) in the language the catalogue names by its
// Windows locale identifier: US English first, then the language whose
// identifier matches, so US English stays when none does.
//
// Threads: main thread only.
#include <cstdint>

#include <QLocale>

namespace pelk::app {

// The locale of a Windows locale identifier; US English when it is unknown.
QLocale LocaleForId(std::int32_t localeId);

// Makes `localeId`'s locale the default and loads the toolkit's translation
// for it when the system has one; the previous translation is removed.
void ApplyToolkitLanguage(std::int32_t localeId);

}  // namespace pelk::app
