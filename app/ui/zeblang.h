// zeblang: the tray program in the desktop's language. The English texts
// in the sources are the default; a catalog built from app/translations
// (zeb_LANG.ts, embedded under :/i18n) replaces them, and Qt's own catalog
// translates its standard buttons and the file dialog. User-interface
// thread, before the first window and before the scanner starts.
#pragma once

#include <QLocale>
#include <QString>

// The locale whose language the texts take, as the C library would pick
// its messages: LC_ALL, else LC_MESSAGES, else LANG; C or POSIX (or none
// set) means English, whatever LANGUAGE says. Otherwise Qt's system
// locale, which also honours LANGUAGE.
QLocale MessagesLocale();

// Loads Zeb's catalog for `locale` from `folder` (and Qt's, where the
// system has one) into the application, and hands the core a translator
// for the texts it composes (hint, popup lines, notifications). Returns
// whether Zeb's catalog was found; without one everything stays English.
bool InstallTranslations(const QLocale& locale, const QString& folder = QStringLiteral(":/i18n"));

// Takes the catalogs out again and gives the core back its English texts.
void RemoveTranslations();
