#include "Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <memory>

namespace qir {

namespace {

TDialogs* gOverride = nullptr;

// The system's texts use "\r\n"; Qt's labels want a bare line feed.
QString DisplayText(QString text) {
  return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

TDialogs& Dialogs() {
  static TQtDialogs qtDialogs;
  return gOverride ? *gOverride : qtDialogs;
}

QString TDialogs::StartFolder() const {
  if (!lastFolder_.isEmpty()) return lastFolder_;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir())
    return QDir::toNativeSeparators(documents);
  return QDir::toNativeSeparators(QDir::homePath());
}

std::optional<QString> TDialogs::Chosen(std::optional<QString> path) {
  if (path && !path->isEmpty())
    lastFolder_ =
        QDir::toNativeSeparators(QFileInfo(QDir::fromNativeSeparators(*path)).absolutePath());
  return path;
}

std::optional<QString> TDialogs::OpenFile(QWidget* parent, TOpenDialogOptions options) {
  options.folder = StartFolder();
  return Chosen(ShowOpenDialog(parent, options));
}

std::optional<QString> TDialogs::SaveFile(QWidget* parent, TSaveDialogOptions options) {
  options.folder = StartFolder();
  return Chosen(ShowSaveDialog(parent, options));
}

TDialogsOverride::TDialogsOverride(TDialogs& dialogs) : previous_(gOverride) {
  gOverride = &dialogs;
}

TDialogsOverride::~TDialogsOverride() { gOverride = previous_; }

QStringList QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList result;
  // A name left without patterns at the end is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
    }
    result << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return result;
}

namespace {

// The error, information or plain box of the system, with its OK button.
QMessageBox* NewMessageBox(QWidget* parent, MsgKind kind, const QString& text) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title = QGuiApplication::applicationDisplayName();
  switch (kind) {
    case MsgKind::Error:
      icon = QMessageBox::Critical;
      title = QStringLiteral("Error");
      break;
    case MsgKind::Information:
      icon = QMessageBox::Information;
      title = QStringLiteral("Information");
      break;
    case MsgKind::Plain: break;
  }
  auto* box = new QMessageBox(icon, title, DisplayText(text), QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  return box;
}

}  // namespace

void TQtDialogs::ShowMessage(QWidget* parent, MsgKind kind, const QString& text) {
  std::unique_ptr<QMessageBox> box(NewMessageBox(parent, kind, text));
  box->exec();
}

void TQtDialogs::OpenMessage(QWidget* parent, MsgKind kind, const QString& text) {
  QMessageBox* box = NewMessageBox(parent, kind, text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

bool TQtDialogs::AskYesNo(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), DisplayText(text),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

namespace {

// What the open and save dialogs share: the start folder, the filters and
// hidden files.
void Prepare(QFileDialog& dialog, const TOpenDialogOptions& options) {
  if (!options.folder.isEmpty()) dialog.setDirectory(QDir::fromNativeSeparators(options.folder));
  // Only the names show in the list of filters, as on Windows.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  const QStringList filters = QtNameFilters(options.filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    const qsizetype index = options.filterIndex - 1;
    dialog.selectNameFilter(filters.value(index >= 0 && index < filters.size() ? index : 0));
  }
  if (options.showHidden) dialog.setFilter(dialog.filter() | QDir::Hidden);
}

std::optional<QString> RunFileDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(files.first());
}

}  // namespace

std::optional<QString> TQtDialogs::ShowOpenDialog(QWidget* parent,
                                                  const TOpenDialogOptions& options) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name that does not exist is returned; the caller reports it.
  dialog.setFileMode(QFileDialog::AnyFile);
  Prepare(dialog, options);
  return RunFileDialog(dialog);
}

std::optional<QString> TQtDialogs::ShowSaveDialog(QWidget* parent,
                                                  const TSaveDialogOptions& options) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(options.defaultExt);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.overwritePrompt);
  Prepare(dialog, options);
  return RunFileDialog(dialog);
}

}  // namespace qir
