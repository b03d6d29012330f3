// Every message box and file dialog of the windows goes through Dialogs(), so
// a test can put scripted answers in place of the user.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "Host.h"

class QWidget;

namespace qir {

struct TOpenDialogOptions {
  // "Name|*.ext|Name|*.*"; several patterns of one name are joined by ";".
  QString filter;
  // 1-based, counting the filter's names.
  int filterIndex = 1;
  bool showHidden = false;
  // Where the dialog starts; TDialogs fills it in.
  QString folder;
};

struct TSaveDialogOptions : TOpenDialogOptions {
  QString defaultExt;  // added to a name typed without one, no dot
  bool overwritePrompt = false;
};

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // Error and Information boxes have an OK button; Plain is a message box
  // without an icon.
  virtual void ShowMessage(QWidget* parent, MsgKind kind, const QString& text) = 0;
  // The same box, modal as well, but the call returns at once and the box
  // goes when answered: for a window whose timer must keep running while
  // the box is up, which a modal loop inside that timer's handler stops.
  virtual void OpenMessage(QWidget* parent, MsgKind kind, const QString& text) = 0;
  // Confirmation box with Yes and No; true only for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
  // The chosen path, or nothing when the user cancelled. The dialog starts
  // in the folder of the last file chosen in either dialog during this run,
  // and in the user's Documents before that: the working folder is the
  // install folder, where a standard user cannot write.
  std::optional<QString> OpenFile(QWidget* parent, TOpenDialogOptions options);
  std::optional<QString> SaveFile(QWidget* parent, TSaveDialogOptions options);
  // Where the next open or save dialog starts.
  QString StartFolder() const;

 protected:
  // The dialogs themselves, with the start folder filled in.
  virtual std::optional<QString> ShowOpenDialog(QWidget* parent,
                                                const TOpenDialogOptions& options) = 0;
  virtual std::optional<QString> ShowSaveDialog(QWidget* parent,
                                                const TSaveDialogOptions& options) = 0;

 private:
  std::optional<QString> Chosen(std::optional<QString> path);

  QString lastFolder_;  // kept for the run only: the programs keep no settings
};

// The dialogs in use: Qt's unless a TDialogsOverride is alive.
TDialogs& Dialogs();

// Puts other dialogs in place for its lifetime.
class TDialogsOverride {
 public:
  explicit TDialogsOverride(TDialogs& dialogs);
  ~TDialogsOverride();
  TDialogsOverride(const TDialogsOverride&) = delete;
  TDialogsOverride& operator=(const TDialogsOverride&) = delete;

 private:
  TDialogs* previous_;
};

// Qt's name filters for a "Name|*.ext|..." filter. "*.*" becomes "*", which
// is what it means on Windows: every file, with or without an extension.
QStringList QtNameFilters(const QString& filter);

class TQtDialogs : public TDialogs {
 public:
  void ShowMessage(QWidget* parent, MsgKind kind, const QString& text) override;
  void OpenMessage(QWidget* parent, MsgKind kind, const QString& text) override;
  bool AskYesNo(QWidget* parent, const QString& text) override;

 protected:
  std::optional<QString> ShowOpenDialog(QWidget* parent,
                                        const TOpenDialogOptions& options) override;
  std::optional<QString> ShowSaveDialog(QWidget* parent,
                                        const TSaveDialogOptions& options) override;
};

}  // namespace qir
