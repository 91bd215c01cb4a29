// zeblang: loads the catalogs and bridges the core's texts to them.
#include "ui/zeblang.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/zebtext.h"

namespace {

std::unique_ptr<QTranslator> zebCatalog;
std::unique_ptr<QTranslator> qtCatalog;

// Called from the scanner thread too: QCoreApplication::translate may be.
std::string TranslateForCore(const char* context, const char* source, const char* disambiguation, int n) {
  return QCoreApplication::translate(context, source, disambiguation, n).toStdString();
}

std::string_view EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

QLocale MessagesLocale() {
  std::string_view chosen = EnvValue("LC_ALL");
  if (chosen.empty()) chosen = EnvValue("LC_MESSAGES");
  if (chosen.empty()) chosen = EnvValue("LANG");
  const std::string_view name = chosen.substr(0, chosen.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return QLocale::c();
  return QLocale::system();
}

bool InstallTranslations(const QLocale& locale, const QString& folder) {
  RemoveTranslations();
  if (locale.language() == QLocale::C) return false;
  auto zeb = std::make_unique<QTranslator>();
  if (!zeb->load(locale, QStringLiteral("zeb"), QStringLiteral("_"), folder)) return false;
  QCoreApplication::installTranslator(zeb.get());
  zebCatalog = std::move(zeb);
  auto qt = std::make_unique<QTranslator>();
  if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qt.get());
    qtCatalog = std::move(qt);
  }
  SetTextTranslator(TranslateForCore);
  return true;
}

void RemoveTranslations() {
  SetTextTranslator(nullptr);
  if (zebCatalog) QCoreApplication::removeTranslator(zebCatalog.get());
  if (qtCatalog) QCoreApplication::removeTranslator(qtCatalog.get());
  zebCatalog.reset();
  qtCatalog.reset();
}
