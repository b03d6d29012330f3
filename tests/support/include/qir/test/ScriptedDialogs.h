// Dialogs for window tests: answers from a script in place of the user, and
// a record of every box and dialog the windows showed.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "Dialogs.h"

class QWidget;

namespace qir::test {

// Answers from a script and a record of what was shown.
class ScriptedDialogs : public qir::TDialogs {
 public:
  enum class Kind { Message, Question, OpenFile, SaveFile };
  struct Shown {
    Kind kind;
    qir::MsgKind messageKind = qir::MsgKind::Plain;  // for Message
    QString text;                                    // for Message and Question
    qir::TOpenDialogOptions options;                 // for OpenFile, and SaveFile's folder
    QWidget* parent = nullptr;
    qir::TSaveDialogOptions saveOptions;  // for SaveFile
  };

  std::vector<Shown> shown;
  // Consumed in order; when empty the answer is No, or Cancel for a file.
  std::deque<bool> answers;
  std::deque<std::optional<QString>> files;  // open and save dialogs alike
  // Runs while a box or dialog is up, as its modal loop would let the rest
  // of the program run.
  std::function<void()> whileShown;

  void ShowMessage(QWidget* parent, qir::MsgKind kind, const QString& text) override;
  // Recorded as a Message; whileShown does not run, as nothing waits on it.
  void OpenMessage(QWidget* parent, qir::MsgKind kind, const QString& text) override;
  bool AskYesNo(QWidget* parent, const QString& text) override;

 protected:
  std::optional<QString> ShowOpenDialog(QWidget* parent,
                                        const qir::TOpenDialogOptions& options) override;
  std::optional<QString> ShowSaveDialog(QWidget* parent,
                                        const qir::TSaveDialogOptions& options) override;

 private:
  std::optional<QString> NextFile();
  void RunWhileShown();
};

}  // namespace qir::test
