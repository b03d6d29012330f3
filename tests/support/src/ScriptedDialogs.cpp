#include "qir/test/ScriptedDialogs.h"

namespace qir::test {

void ScriptedDialogs::RunWhileShown() {
  if (whileShown) whileShown();
}

void ScriptedDialogs::ShowMessage(QWidget* parent, qir::MsgKind kind, const QString& text) {
  shown.push_back({Kind::Message, kind, text, {}, parent, {}});
  RunWhileShown();
}

void ScriptedDialogs::OpenMessage(QWidget* parent, qir::MsgKind kind, const QString& text) {
  shown.push_back({Kind::Message, kind, text, {}, parent, {}});
}

bool ScriptedDialogs::AskYesNo(QWidget* parent, const QString& text) {
  shown.push_back({Kind::Question, qir::MsgKind::Plain, text, {}, parent, {}});
  RunWhileShown();
  if (answers.empty()) return false;
  const bool yes = answers.front();
  answers.pop_front();
  return yes;
}

std::optional<QString> ScriptedDialogs::ShowOpenDialog(QWidget* parent,
                                                       const qir::TOpenDialogOptions& options) {
  shown.push_back({Kind::OpenFile, qir::MsgKind::Plain, {}, options, parent, {}});
  return NextFile();
}

std::optional<QString> ScriptedDialogs::ShowSaveDialog(QWidget* parent,
                                                       const qir::TSaveDialogOptions& options) {
  shown.push_back({Kind::SaveFile, qir::MsgKind::Plain, {}, options, parent, options});
  return NextFile();
}

std::optional<QString> ScriptedDialogs::NextFile() {
  RunWhileShown();
  if (files.empty()) return std::nullopt;
  std::optional<QString> file;
  file.swap(files.front());
  files.pop_front();
  return file;
}

}  // namespace qir::test
