/*
 * Maps a Windows locale identifier to a QLocale through a fixed table, makes that locale the
 * default, and swaps in Qt's own "qtbase" translation for it. The translator in use is kept in a
 * function-local static, so the next call can uninstall it before installing another. Only one
 * toolkit translator is ever installed by this code at a time.
 */
#include "app/toolkit_language.h"

#include <iterator>
#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace pelk::app {
namespace {

// One row of the table: a Windows identifier and the language and territory it stands for.
struct TLocaleEntry {
  std::int32_t Id;
  QLocale::Language Language;
  QLocale::Territory Territory;
};

// The languages a language file is likely to be written for.
constexpr TLocaleEntry kLocales[] = {
    {1025, QLocale::Arabic, QLocale::SaudiArabia},     {1026, QLocale::Bulgarian, QLocale::Bulgaria},
    {1027, QLocale::Catalan, QLocale::Spain},          {1028, QLocale::Chinese, QLocale::Taiwan},
    {1029, QLocale::Czech, QLocale::CzechRepublic},    {1030, QLocale::Danish, QLocale::Denmark},
    {1031, QLocale::German, QLocale::Germany},         {1032, QLocale::Greek, QLocale::Greece},
    {1033, QLocale::English, QLocale::UnitedStates},   {1034, QLocale::Spanish, QLocale::Spain},
    {1035, QLocale::Finnish, QLocale::Finland},        {1036, QLocale::French, QLocale::France},
    {1037, QLocale::Hebrew, QLocale::Israel},          {1038, QLocale::Hungarian, QLocale::Hungary},
    {1040, QLocale::Italian, QLocale::Italy},          {1041, QLocale::Japanese, QLocale::Japan},
    {1042, QLocale::Korean, QLocale::SouthKorea},      {1043, QLocale::Dutch, QLocale::Netherlands},
    {1044, QLocale::NorwegianBokmal, QLocale::Norway}, {1045, QLocale::Polish, QLocale::Poland},
    {1046, QLocale::Portuguese, QLocale::Brazil},      {1048, QLocale::Romanian, QLocale::Romania},
    {1049, QLocale::Russian, QLocale::Russia},         {1050, QLocale::Croatian, QLocale::Croatia},
    {1051, QLocale::Slovak, QLocale::Slovakia},        {1053, QLocale::Swedish, QLocale::Sweden},
    {1054, QLocale::Thai, QLocale::Thailand},          {1055, QLocale::Turkish, QLocale::Turkey},
    {1058, QLocale::Ukrainian, QLocale::Ukraine},      {1060, QLocale::Slovenian, QLocale::Slovenia},
    {1061, QLocale::Estonian, QLocale::Estonia},       {1062, QLocale::Latvian, QLocale::Latvia},
    {1063, QLocale::Lithuanian, QLocale::Lithuania},   {1065, QLocale::Persian, QLocale::Iran},
    {1066, QLocale::Vietnamese, QLocale::Vietnam},     {2052, QLocale::Chinese, QLocale::China},
    {2057, QLocale::English, QLocale::UnitedKingdom},  {2070, QLocale::Portuguese, QLocale::Portugal},
    {3082, QLocale::Spanish, QLocale::Spain},
};

// The translator installed now; null after start, after a switch to English, or after a failed
// load.
std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

QLocale LocaleForId(std::int32_t localeId) {
  // Linear search where the first match wins; 1034 and 3082 both give Spanish in Spain. An unknown
  // identifier, such as 0, falls through to US English.
  for (const TLocaleEntry& entry : kLocales)
    if (entry.Id == localeId) return QLocale(entry.Language, entry.Territory);
  return QLocale(QLocale::English, QLocale::UnitedStates);
}

void ApplyToolkitLanguage(std::int32_t localeId) {
  const QLocale locale = LocaleForId(localeId);
  QLocale::setDefault(locale);
  if (auto& old = Installed()) {
    // The translator is removed from the application before it is destroyed, so the application
    // never keeps a pointer to a deleted translator.
    QCoreApplication::removeTranslator(old.get());
    old.reset();
  }
  // Returns after the old translation is gone, so a switch back to English leaves the toolkit
  // texts untranslated.
  if (locale.language() == QLocale::English) return;  // the toolkit's own texts are English
  auto translator = std::make_unique<QTranslator>();
  // The translator is kept only if both the load and the install succeed; otherwise it is deleted
  // at the end of the scope and no translator stays installed.
  if (translator->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator.get()))
    Installed() = std::move(translator);
}

}  // namespace pelk::app
