// The tray in the desktop's language: which locale the environment picks,
// the embedded catalogs, the plural forms of the texts the core composes
// (hint, popup lines, notification) and the captions of the menu and the
// options dialog; English (C) stays exactly the source texts.
#include "ui/zeblang.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "core/zebnewmail.h"
#include "core/zebtext.h"
#include "guitest.h"
#include "ui/zeb1.h"
#include "ui/zebtray.h"

class TLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();
  void MessagesLocaleFollowsTheCLibrary_data();
  void MessagesLocaleFollowsTheCLibrary();
  void CoreTextsTakeTheirPluralForms_data();
  void CoreTextsTakeTheirPluralForms();
  void MenuAndOptionsDialog_data();
  void MenuAndOptionsDialog();
  void LanguageWithoutCatalogStaysEnglish();

 private:
  TFakeScreen screen_;
  std::unique_ptr<TWorkFolder> work_;
};

void TLanguageTest::initTestCase() {
  SetScreen(&screen_);
  work_ = std::make_unique<TWorkFolder>();
  InitCommon();
}

void TLanguageTest::cleanup() { RemoveTranslations(); }

namespace {

void SetOrUnset(const char* name, const QByteArray& value) {
  if (value.isNull())
    ::unsetenv(name);
  else
    ::setenv(name, value.constData(), 1);
}

TNewMail PersonalNews(int rise) {
  TNewMail news;
  news.Total = rise;
  news.PersonalCounted = true;
  news.Personal = rise;
  news.PersonalRise = rise;
  news.PersonalMail = {{1, "Jörg Müller", "Größe"}};
  return news;
}

}  // namespace

// LC_ALL before LC_MESSAGES before LANG, and C or POSIX in the first one
// set means English even with LANGUAGE set, as the C library takes them.
void TLanguageTest::MessagesLocaleFollowsTheCLibrary_data() {
  QTest::addColumn<QByteArray>("lcAll");
  QTest::addColumn<QByteArray>("lcMessages");
  QTest::addColumn<QByteArray>("lang");
  QTest::addColumn<bool>("english");
  const QByteArray unset;
  QTest::newRow("nothing set") << unset << unset << unset << true;
  QTest::newRow("LANG=C") << unset << unset << QByteArray("C") << true;
  QTest::newRow("LANG=C.UTF-8") << unset << unset << QByteArray("C.UTF-8") << true;
  QTest::newRow("LANG=POSIX") << unset << unset << QByteArray("POSIX") << true;
  QTest::newRow("LANG=ru") << unset << unset << QByteArray("ru_RU.UTF-8") << false;
  QTest::newRow("LC_ALL=C over LANG=de") << QByteArray("C") << unset << QByteArray("de_DE.UTF-8") << true;
  QTest::newRow("LC_MESSAGES=C over LANG=de") << unset << QByteArray("C") << QByteArray("de_DE.UTF-8") << true;
  QTest::newRow("LC_MESSAGES=de over LANG=C") << unset << QByteArray("de_DE.UTF-8") << QByteArray("C") << false;
  QTest::newRow("empty LC_ALL is not set") << QByteArray("") << unset << QByteArray("ru_RU.UTF-8") << false;
}

void TLanguageTest::MessagesLocaleFollowsTheCLibrary() {
  QFETCH(QByteArray, lcAll);
  QFETCH(QByteArray, lcMessages);
  QFETCH(QByteArray, lang);
  QFETCH(bool, english);
  const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG"), qgetenv("LANGUAGE")};
  const bool had[] = {qEnvironmentVariableIsSet("LC_ALL"), qEnvironmentVariableIsSet("LC_MESSAGES"),
                      qEnvironmentVariableIsSet("LANG"), qEnvironmentVariableIsSet("LANGUAGE")};
  SetOrUnset("LC_ALL", lcAll);
  SetOrUnset("LC_MESSAGES", lcMessages);
  SetOrUnset("LANG", lang);
  ::setenv("LANGUAGE", "de", 1);
  const QLocale chosen = MessagesLocale();
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
  for (int i = 0; i < 4; ++i) SetOrUnset(names[i], had[i] ? saved[i] : QByteArray());
  if (english)
    QCOMPARE(chosen, QLocale::c());
  else
    QCOMPARE(chosen, QLocale::system());  // Qt's pick, LANGUAGE included
}

// Each row: the language, the count, then the hint, the summary of a
// notification of mail to the user, and the popup line of an area.
void TLanguageTest::CoreTextsTakeTheirPluralForms_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<int>("n");
  QTest::addColumn<QString>("hint");
  QTest::addColumn<QString>("summary");
  QTest::addColumn<QString>("line");
  QTest::newRow("C 1") << "C" << 1 << "Total 1 new message(s). Click for details."
                       << "1 new message to you"
                       << "ECHO: 1 new";
  QTest::newRow("C 5") << "C" << 5 << "Total 5 new message(s). Click for details."
                       << "5 new messages to you"
                       << "ECHO: 5 new";
  QTest::newRow("ru 1") << "ru_RU" << 1 << "Всего 1 новое сообщение. Подробности — по щелчку."
                        << "1 новое сообщение вам"
                        << "ECHO: 1 новое";
  QTest::newRow("ru 3") << "ru_RU" << 3 << "Всего 3 новых сообщения. Подробности — по щелчку."
                        << "3 новых сообщения вам"
                        << "ECHO: 3 новых";
  QTest::newRow("ru 11") << "ru_RU" << 11 << "Всего 11 новых сообщений. Подробности — по щелчку."
                         << "11 новых сообщений вам"
                         << "ECHO: 11 новых";
  QTest::newRow("ru 21") << "ru_RU" << 21 << "Всего 21 новое сообщение. Подробности — по щелчку."
                         << "21 новое сообщение вам"
                         << "ECHO: 21 новое";
  QTest::newRow("de 1") << "de_DE" << 1 << "Insgesamt 1 neue Nachricht. Details per Klick."
                        << "1 neue Nachricht an Sie"
                        << "ECHO: 1 neu";
  QTest::newRow("de 2") << "de_DE" << 2 << "Insgesamt 2 neue Nachrichten. Details per Klick."
                        << "2 neue Nachrichten an Sie"
                        << "ECHO: 2 neu";
}

void TLanguageTest::CoreTextsTakeTheirPluralForms() {
  QFETCH(QString, language);
  QFETCH(int, n);
  QFETCH(QString, hint);
  QFETCH(QString, summary);
  QFETCH(QString, line);
  QCOMPARE(InstallTranslations(QLocale(language)), language != "C");
  QCOMPARE(QString::fromStdString(TrayHint(n, 3, 0)), hint);
  QCOMPARE(QString::fromStdString(NewMailSummary(PersonalNews(n))), summary);
  QCOMPARE(QString::fromStdString(AreaCountLine({"ECHO", n, 0})), line);
  // Values are put in after the translation, whatever they hold.
  QCOMPARE(QString::fromStdString(NewMailBodyLines(PersonalNews(n)).front()).endsWith("Jörg Müller: Größe"), true);
  QCOMPARE(QString::fromStdString(AreaCountLine({"%2%n", 2, 1})).startsWith("%2%n: 2 "), true);
}

void TLanguageTest::MenuAndOptionsDialog_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QStringList>("menu");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("add");
  QTest::newRow("C") << "C" << QStringList{"Mark all as &seen", "&Options...", "", "E&xit"} << "Options"
                     << "&Add...";
  QTest::newRow("ru") << "ru_RU" << QStringList{"Отметить всё как &просмотренное", "&Настройки...", "", "&Выход"}
                      << "Настройки"
                      << "&Добавить...";
  QTest::newRow("de") << "de_DE" << QStringList{"Alle als &gesehen markieren", "&Optionen...", "", "&Beenden"}
                      << "Optionen"
                      << "&Neu...";
}

void TLanguageTest::MenuAndOptionsDialog() {
  QFETCH(QString, language);
  QFETCH(QStringList, menu);
  QFETCH(QString, title);
  QFETCH(QString, add);
  InstallTranslations(QLocale(language));
  {
    TDispatcher form(false);
    QStringList shown;
    for (QAction* a : form.TrayMenu->actions())
      if (a->isVisible()) shown << a->text();
    QCOMPARE(shown, menu);
    QCOMPARE(form.CurrentHint(), QString::fromStdString(TrayHint(0, 1, 0)));
  }
  SetScreen(&screen_);
  TOptionsForm options;
  QCOMPARE(options.windowTitle(), title);
  QCOMPARE(options.AddButton->text(), add);
}

// A language Zeb has no catalog for: English texts, and the core keeps
// its own (no translator installed).
void TLanguageTest::LanguageWithoutCatalogStaysEnglish() {
  QVERIFY(!InstallTranslations(QLocale("fi_FI")));
  QCOMPARE(QString::fromStdString(TrayHint(2, 3, 1)),
           QString("Total 2 new message(s). 1 area could not be read. Click for details."));
  QCOMPARE(QString::fromStdString(TranslateText("Hint", "Scanning areas...")), QString("Scanning areas..."));
}

QTEST_MAIN(TLanguageTest)
#include "zeblang_test.moc"
