// zeb2: the area editor TAreaEditor, a small modal dialog for one watched
// area (echotag, base type, path) with a file dialog to pick the base.
// It changes nothing outside its own controls. User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>

#include "core/zebcommon.h"

class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TAreaEditor final : public QDialog {
  Q_OBJECT

 public:
  explicit TAreaEditor(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Echotag;
  QGroupBox* MessagebaseType;
  QRadioButton* TypeSquish;
  QRadioButton* TypeJam;
  QRadioButton* TypeMSG;
  QGroupBox* PathBox;
  QLineEdit* Path;
  QPushButton* BrowseButton;
  QPushButton* OkButton;
  QPushButton* CancelButton;

  void ClearFields();
  void LoadArea(const TArea& area);
  void SelectType(TBaseType t);
  TBaseType SelectedType() const;

  // The texts as the byte strings the area list stores.
  TStr255 EchotagText() const;
  TStr255 PathText() const;

  // The file dialog set up for the selected type and the current path;
  // BrowseButtonClick runs it. Public so that tests can look at it.
  QFileDialog* MakeBrowser();

  // The existing file that `path` names when its name is compared without
  // regard to case (general.sqd for GENERAL.SQD), or empty.
  static QString FindInAnyCase(const QString& path);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The constructor's parts: the controls by group, then their order and
  // their handlers.
  void CreateEchotagControls();
  void CreateTypeControls();
  void CreatePathControls();
  void CreateButtons();
  void SetTabOrder();
  void ConnectHandlers();
  void OkButtonClick();
  void CancelButtonClick();
  void BrowseButtonClick();
  void UpdateTypeStops();
};

// A Qt text as a str255: the local 8-bit form, cut to at most 255 bytes
// without splitting a character.
TStr255 ToStr255(const QString& text);
QString FromStr255(const TStr255& text);
