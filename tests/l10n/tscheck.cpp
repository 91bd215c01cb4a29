// tscheck: fails (status 1) on every entry of the given .ts catalogs that
// a user would see untranslated or wrong, and names it by its context, its
// English text and, where the catalog has them, the places in the sources:
// an unfinished, empty or vanished translation, a plural entry without all
// the forms of its language, a translation that loses or adds a "%1" or
// "%n", and an accelerator letter used twice in one context (one window or
// menu). Status 2: a file that cannot be read.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>
#include <cstdio>

namespace {

// The plural forms Qt's lrelease knows for each language (its numerus
// rules); a new language adds its count here.
int PluralForms(const QString& language) {
  static const QHash<QString, int> forms{{"de", 2}, {"ru", 3}, {"uk", 3}, {"fr", 2}, {"es", 2},
                                         {"it", 2}, {"nl", 2}, {"sv", 2}, {"pl", 3}, {"cs", 3}};
  return forms.value(language.section('_', 0, 0), 0);
}

struct TMessage {
  QString Context;
  QString Source;
  QStringList Places;
  bool Numerus = false;
  QString Type;  // the translation's type attribute: unfinished, vanished, obsolete or empty
  QString Translation;
  QStringList Forms;
};

QSet<QString> Placeholders(const QString& text) {
  static const QRegularExpression marker(QStringLiteral("%([1-9]|n)"));
  QSet<QString> found;
  for (const QRegularExpressionMatch& m : marker.globalMatch(text)) found.insert(m.captured(0));
  return found;
}

// The accelerator letter of a caption ("E&xit" is x), or none; "&&" is a
// literal ampersand.
QChar AcceleratorOf(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return text[i + 1].toLower();
  }
  return {};
}

bool ReadCatalog(const QString& path, QString& language, QList<TMessage>& messages) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QXmlStreamReader xml(&file);
  QString context;
  TMessage current;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const auto name = xml.name();
    if (name == u"TS") {
      language = xml.attributes().value("language").toString();
    } else if (name == u"name") {
      context = xml.readElementText();
    } else if (name == u"message") {
      current = TMessage();
      current.Context = context;
      current.Numerus = xml.attributes().value("numerus") == u"yes";
    } else if (name == u"location") {
      const auto a = xml.attributes();
      if (a.hasAttribute("filename"))
        current.Places << QFileInfo(a.value("filename").toString()).fileName() + ":" + a.value("line").toString();
    } else if (name == u"source") {
      current.Source = xml.readElementText();
    } else if (name == u"translation") {
      current.Type = xml.attributes().value("type").toString();
      if (current.Numerus) {
        while (xml.readNextStartElement()) {
          if (xml.name() == u"numerusform")
            current.Forms << xml.readElementText();
          else
            xml.skipCurrentElement();
        }
      } else {
        current.Translation = xml.readElementText();
      }
      messages << current;
    }
  }
  if (xml.hasError()) {
    std::fprintf(stderr, "%s: line %lld: %s\n", qPrintable(path), static_cast<long long>(xml.lineNumber()),
                 qPrintable(xml.errorString()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList files = app.arguments().mid(1);
  if (files.isEmpty()) {
    std::fprintf(stderr, "usage: tscheck FILE.ts...\n");
    return 2;
  }
  int problems = 0;
  for (const QString& path : files) {
    QString language;
    QList<TMessage> messages;
    if (!ReadCatalog(path, language, messages)) {
      std::fprintf(stderr, "%s: cannot be read\n", qPrintable(path));
      return 2;
    }
    const QString fileName = QFileInfo(path).fileName();
    auto report = [&](const TMessage& m, const QString& what) {
      ++problems;
      const QString where = m.Places.isEmpty() ? QString() : " (" + m.Places.join(", ") + ")";
      std::printf("%s: %s: \"%s\"%s: %s\n", qPrintable(fileName), qPrintable(m.Context), qPrintable(m.Source),
                  qPrintable(where), qPrintable(what));
    };
    const int forms = PluralForms(language);
    if (forms == 0) {
      ++problems;
      std::printf("%s: the number of plural forms of \"%s\" is not known to tscheck\n", qPrintable(fileName),
                  qPrintable(language));
    }
    QHash<QString, QHash<QChar, QString>> accelerators;  // context -> letter -> caption
    QHash<QString, QHash<QChar, QString>> sourceAccelerators;
    for (const TMessage& m : messages) {
      if (m.Type == u"vanished" || m.Type == u"obsolete") {
        report(m, "no longer in the sources (remove it, or run lupdate with -no-obsolete)");
        continue;
      }
      if (m.Type == u"unfinished") {
        report(m, "not translated yet (unfinished)");
        continue;
      }
      const QStringList texts = m.Numerus ? m.Forms : QStringList{m.Translation};
      if (m.Numerus && forms > 0 && m.Forms.size() != forms)
        report(m, QString("has %1 plural forms, %2 needs %3").arg(m.Forms.size()).arg(language).arg(forms));
      const QSet<QString> wanted = Placeholders(m.Source);
      for (const QString& text : texts) {
        if (text.isEmpty()) {
          report(m, "an empty translation");
          continue;
        }
        if (Placeholders(text) != wanted) report(m, "\"" + text + "\" does not keep the placeholders of the source");
      }
      if (!m.Numerus) {
        // The English captions are held to the same rule.
        if (const QChar own = AcceleratorOf(m.Source); !own.isNull()) {
          QHash<QChar, QString>& used = sourceAccelerators[m.Context];
          if (used.contains(own) && used[own] != m.Source)
            report(m, QString("the accelerator &%1 is taken in English by \"%2\"").arg(own, used[own]));
          else
            used.insert(own, m.Source);
        }
        const QChar letter = AcceleratorOf(m.Translation);
        if (letter.isNull()) continue;
        QHash<QChar, QString>& used = accelerators[m.Context];
        if (used.contains(letter) && used[letter] != m.Translation)
          report(m,
                 QString("the accelerator &%1 of \"%2\" is taken by \"%3\"").arg(letter, m.Translation, used[letter]));
        else
          used.insert(letter, m.Translation);
      }
    }
  }
  if (problems > 0) std::printf("%d problem(s) in the catalogs\n", problems);
  return problems > 0 ? 1 : 0;
}
