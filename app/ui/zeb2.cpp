// zeb2: the area editor: its controls, Browse with its case-blind look-up,
// and the checks of Ok.
#include "ui/zeb2.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "ui/zebbox.h"
#include "ui/zebform.h"

// Cuts whole characters from the end until the local 8-bit form fits. Measuring the bytes again
// after each cut keeps a multi-byte character from being split: text one byte too long that ends
// in a two-byte character loses that character and ends one byte under the limit.
TStr255 ToStr255(const QString& text) {
  QString s = text;
  QByteArray bytes = s.toLocal8Bit();
  while (bytes.size() > TStr255::kMaxLength) {
    // A character stored as a surrogate pair takes two QChars, and both must go together, or the
    // half left behind could not be encoded.
    s.chop(s.size() >= 2 && s.at(s.size() - 1).isLowSurrogate() ? 2 : 1);
    bytes = s.toLocal8Bit();
  }
  return TStr255(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString FromStr255(const TStr255& text) { return QString::fromLocal8Bit(text.Data(), text.Length()); }

namespace {

// The pointers refer to string literals, so a returned copy stays valid. The suffix has no dot;
// TBrowser::accept puts one in front for its comparison.
struct TBrowseKind {
  const char* filter;
  const char* suffix;
  const char* title;
};

TBrowseKind BrowseKindOf(TBaseType t) {
  switch (t) {
    case btJam:
      return {QT_TRANSLATE_NOOP("TAreaEditor", "Jam message base (*.JDT)"), "jdt",
              QT_TRANSLATE_NOOP("TAreaEditor", "Browse for Jam message base")};
    case btMSG:
      return {QT_TRANSLATE_NOOP("TAreaEditor", "Fido/Opus message base (*.MSG)"), "msg",
              QT_TRANSLATE_NOOP("TAreaEditor", "Browse for Fido/Opus message base")};
    case btSquish:
    default:
      return {QT_TRANSLATE_NOOP("TAreaEditor", "Squish message base (*.SQD)"), "sqd",
              QT_TRANSLATE_NOOP("TAreaEditor", "Browse for Squish message base")};
  }
}

// The file dialog of Browse. A name typed without its extension gets the
// lower-case one Linux tossers write; a name that exists only in another
// case (GENERAL.SQD for general) is taken as that file.
class TBrowser final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && !QFileInfo::exists(files.first())) {
      QString found = TAreaEditor::FindInAnyCase(files.first());
      const QString& typed = files.first();
      const QString dotSuffix = "." + defaultSuffix();
      if (found.isEmpty() && typed.endsWith(dotSuffix, Qt::CaseInsensitive))
        found = TAreaEditor::FindInAnyCase(typed.left(typed.size() - dotSuffix.size()));
      auto* edit = findChild<QLineEdit*>("fileNameEdit");
      if (!found.isEmpty() && edit) {
        setDirectory(QFileInfo(found).absolutePath());
        edit->setText(QFileInfo(found).fileName());
      } else if (found.isEmpty() && !QFileInfo(typed).isDir()) {
        // Said here rather than by the file dialog's own box, which would
        // block the tray menu while it is open.
        ShowErrorBox(this, QFileInfo(typed).fileName() + "\n" + TAreaEditor::tr("File not found."));
        return;
      }
    }
    QFileDialog::accept();
  }
};

}  // namespace

TAreaEditor::TAreaEditor(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  SetUpDialog(this, "AreaEditor", tr("Area"), QSize(350, 170));
  CreateEchotagControls();
  CreateTypeControls();
  CreatePathControls();
  CreateButtons();
  SetTabOrder();
  ConnectHandlers();
  UpdateTypeStops();
  Echotag->setFocus();
}

void TAreaEditor::CreateEchotagControls() {
  Label1 = Place(new QLabel(tr("Echotag:"), this), "Label1", tr("Echotag:"), QRect(10, 10, 160, 13));
  Echotag = Place(new QLineEdit(this), "Echotag", tr("Echotag"), QRect(10, 24, 331, 21));
  Echotag->setMaxLength(kMaxAreaValueBytes);
  Label1->setBuddy(Echotag);
}

// The radio buttons sit inside the frame, placed by their places on the
// dialog.
void TAreaEditor::CreateTypeControls() {
  MessagebaseType = Place(new QGroupBox(tr(" Messagebase type: "), this), "MessagebaseType", tr("Messagebase type"),
                          QRect(10, 50, 121, 81));
  const QPoint frameOrigin = MessagebaseType->pos();
  auto makeRadio = [&](const char* name, const QString& text, int top) {
    return Place(new QRadioButton(text, MessagebaseType), name, StripAccel(text), QRect(22, top, 99, 17), frameOrigin);
  };
  TypeSquish = makeRadio("TypeSquish", tr("&Squish"), 66);
  TypeJam = makeRadio("TypeJam", tr("&Jam"), 86);
  TypeMSG = makeRadio("TypeMSG", tr("&MSG"), 106);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(TypeSquish);
  group->addButton(TypeJam);
  group->addButton(TypeMSG);
  TypeSquish->setChecked(true);
}

void TAreaEditor::CreatePathControls() {
  PathBox = Place(new QGroupBox(tr(" Path: "), this), "PathBox", tr("Path"), QRect(140, 50, 201, 81));
  const QPoint pathOrigin = PathBox->pos();
  Path = Place(new QLineEdit(PathBox), "Path", tr("Path"), QRect(150, 68, 181, 21), pathOrigin);
  Path->setMaxLength(kMaxAreaValueBytes);
  BrowseButton = Place(new QPushButton(tr("&Browse..."), PathBox), "BrowseButton", tr("Browse..."),
                       QRect(257, 98, 75, 25), pathOrigin);
}

void TAreaEditor::CreateButtons() {
  OkButton = Place(new QPushButton(tr("&Ok"), this), "OkButton", tr("Ok"), QRect(186, 140, 75, 25));
  OkButton->setDefault(true);
  CancelButton = Place(new QPushButton(tr("Cancel"), this), "CancelButton", tr("Cancel"), QRect(266, 140, 75, 25));
}

// The type buttons are one stop of the tab order, the selected one; the
// arrow keys move between them.
void TAreaEditor::SetTabOrder() {
  // All three type buttons are in the chain because whichever is checked becomes the stop;
  // UpdateTypeStops takes the other two out of Tab's reach.
  setTabOrder(Echotag, TypeSquish);
  setTabOrder(TypeSquish, TypeJam);
  setTabOrder(TypeJam, TypeMSG);
  setTabOrder(TypeMSG, Path);
  setTabOrder(Path, BrowseButton);
  setTabOrder(BrowseButton, OkButton);
  setTabOrder(OkButton, CancelButton);
}

void TAreaEditor::ConnectHandlers() {
  connect(OkButton, &QPushButton::clicked, this, &TAreaEditor::OkButtonClick);
  connect(CancelButton, &QPushButton::clicked, this, &TAreaEditor::CancelButtonClick);
  connect(BrowseButton, &QPushButton::clicked, this, &TAreaEditor::BrowseButtonClick);
  // A change of type emits toggled twice, for the button going off and the one going on.
  // UpdateTypeStops recomputes all three, so the order does not matter.
  for (QRadioButton* b : {TypeSquish, TypeJam, TypeMSG})
    connect(b, &QRadioButton::toggled, this, &TAreaEditor::UpdateTypeStops);
}

void TAreaEditor::showEvent(QShowEvent* event) {
  // Centres the dialog on its screen: at 350 by 170 on a 1920 by 1080 screen with its origin at
  // (0, 0), (959, 539) minus (174, 84) gives (785, 455).
  if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
  QDialog::showEvent(event);
  Echotag->setFocus();
}

void TAreaEditor::UpdateTypeStops() {
  for (QRadioButton* b : {TypeSquish, TypeJam, TypeMSG})
    b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TAreaEditor::ClearFields() {
  Echotag->clear();
  TypeSquish->setChecked(true);
  Path->clear();
}

// Only copies the values into the controls. The caller writes them back to the area after Ok, so
// Cancel leaves the area as it was.
void TAreaEditor::LoadArea(const TArea& area) {
  Echotag->setText(FromStr255(area.Echotag));
  Path->setText(FromStr255(area.Path));
  SelectType(area.BaseType);
}

void TAreaEditor::SelectType(TBaseType t) {
  switch (t) {
    case btJam:
      TypeJam->setChecked(true);
      break;
    case btMSG:
      TypeMSG->setChecked(true);
      break;
    case btSquish:
    default:
      TypeSquish->setChecked(true);
      break;
  }
}

TBaseType TAreaEditor::SelectedType() const {
  if (TypeSquish->isChecked()) return btSquish;
  if (TypeJam->isChecked()) return btJam;
  return btMSG;
}

TStr255 TAreaEditor::EchotagText() const { return ToStr255(Echotag->text()); }
TStr255 TAreaEditor::PathText() const { return ToStr255(Path->text()); }

void TAreaEditor::OkButtonClick() {
  if (Echotag->text().isEmpty()) {
    ShowErrorBox(this, tr("You must specify the echotag."));
    Echotag->setFocus();
    return;
  }
  if (Path->text().isEmpty()) {
    ShowErrorBox(this, tr("You must specify a pathname."));
    Path->setFocus();
    return;
  }
  // zeb.ctl counts bytes, not characters: a line it would refuse to read
  // back is refused here.
  for (QLineEdit* edit : {Echotag, Path}) {
    const qsizetype bytes = edit->text().toLocal8Bit().size();
    if (bytes > kMaxAreaValueBytes) {
      const QString text = edit == Echotag ? tr("The echotag is %1 bytes long; zeb.ctl takes at most %2 bytes of it.")
                                           : tr("The pathname is %1 bytes long; zeb.ctl takes at most %2 bytes of it.");
      ShowErrorBox(this, text.arg(bytes).arg(kMaxAreaValueBytes));
      edit->setFocus();
      return;
    }
  }
  accept();
}

void TAreaEditor::CancelButtonClick() { reject(); }

QFileDialog* TAreaEditor::MakeBrowser() {
  const TBrowseKind kind = BrowseKindOf(SelectedType());
  auto* browser = new TBrowser(this, tr(kind.title));
  browser->setWindowModality(Qt::WindowModal);
  browser->setObjectName("Browser");
  browser->setAccessibleName(tr(kind.title));
  browser->setAcceptMode(QFileDialog::AcceptOpen);
  browser->setFileMode(QFileDialog::ExistingFile);
  // Qt's own dialog matches the pattern without regard to case, so *.SQD
  // also lists the lower-case area.sqd that Linux tossers write.
  browser->setOption(QFileDialog::DontUseNativeDialog, true);
  // Picking a base only: no renaming, deleting or new folders in here.
  browser->setOption(QFileDialog::ReadOnly, true);
  browser->setNameFilter(tr(kind.filter));
  browser->setDefaultSuffix(kind.suffix);
  const QString current = Path->text();
  if (!current.isEmpty()) {
    const QFileInfo info(current);
    if (info.isDir()) {
      browser->setDirectory(info.absoluteFilePath());
    } else {
      browser->setDirectory(info.absolutePath());
      browser->selectFile(info.fileName());
    }
  }
  return browser;
}

// Only the last part of the path is matched without regard to case; the directory must be spelled
// exactly. The first matching file wins, and the result is empty if the name is empty, the
// directory cannot be listed or nothing matches.
QString TAreaEditor::FindInAnyCase(const QString& path) {
  const QFileInfo info(path);
  const QString name = info.fileName();
  if (name.isEmpty()) return {};
  const QDir dir = info.absoluteDir();
  const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
  for (const QString& entry : entries)
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  return {};
}

void TAreaEditor::BrowseButtonClick() {
  QFileDialog* browser = MakeBrowser();
  if (browser->exec() == QDialog::Accepted && !browser->selectedFiles().isEmpty()) {
    Path->setText(QFileInfo(browser->selectedFiles().first()).absoluteFilePath());
    Path->setFocus();
  }
  // The editor is the browser's parent, so without this each Browse would leave a dialog behind
  // until the editor itself is deleted.
  delete browser;
}
