#include "AboutBox.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Notices.h"
#include "qir/Version.h"
#include "qir/platform/SystemMenu.h"

namespace qir::about {

namespace {

// Above the system's own commands' low four bits, below theirs (0xF000).
constexpr unsigned kAboutCommand = 0x0A10;

// The About entry of one window's system menu: the choice comes as a native
// message to the whole program.
class TSystemMenuEntry : public QObject, public QAbstractNativeEventFilter {
 public:
  TSystemMenuEntry(QWidget* window, const QString& title)
      : QObject(window), window_(window), title_(title) {
    qApp->installNativeEventFilter(this);
  }
  ~TSystemMenuEntry() override { qApp->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
    std::uintptr_t to = 0;
    if (!window_ || !platform::IsSystemMenuCommand(message, kAboutCommand, to)) return false;
    if (to != static_cast<std::uintptr_t>(window_->winId())) return false;
    OpenAboutBox(window_, title_);
    return true;
  }

 private:
  QPointer<QWidget> window_;
  QString title_;
};

QPlainTextEdit* TextPage(const char* text) {
  auto* page = new QPlainTextEdit(QString::fromUtf8(text));
  page->setReadOnly(true);
  page->setLineWrapMode(QPlainTextEdit::NoWrap);
  page->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  return page;
}

}  // namespace

QString EntryText(const QString& title) { return QStringLiteral("About %1...").arg(title); }

void AddAboutEntry(QWidget* window, const QString& title) {
  if (platform::HasSystemMenu()) {
    const auto handle = static_cast<std::uintptr_t>(window->winId());
    if (platform::AddSystemMenuEntry(handle, kAboutCommand, EntryText(title).toStdString())) {
      new TSystemMenuEntry(window, title);
      return;
    }
  }
  auto* action = new QAction(EntryText(title), window);
  action->setObjectName(QStringLiteral("actionAbout"));
  action->setShortcut(QKeySequence(Qt::Key_F1));
  action->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(action, &QAction::triggered, window,
                   [window, title] { OpenAboutBox(window, title); });
  window->addAction(action);
  window->setContextMenuPolicy(Qt::ActionsContextMenu);
}

QDialog* OpenAboutBox(QWidget* parent, const QString& title) {
  auto* box = new QDialog(parent);
  box->setObjectName(QStringLiteral("AboutBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QStringLiteral("About %1").arg(title));
  const QString program = QCoreApplication::applicationName();

  auto* heading = new QLabel(QStringLiteral("<b>%1</b><br>%2 %3<br><br>%4")
                                 .arg(title.toHtmlEscaped(), program.toHtmlEscaped(),
                                      QString::fromUtf8(version::Text()).toHtmlEscaped(),
                                      QString::fromUtf8(version::kLicenceLine).toHtmlEscaped()));
  heading->setObjectName(QStringLiteral("labelAbout"));
  heading->setWordWrap(true);
  heading->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* pages = new QTabWidget;
  pages->addTab(TextPage(kLicenceText), QStringLiteral("Licence"));
  pages->addTab(TextPage(kThirdPartyText), QStringLiteral("Third-party notices"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  QPushButton* aboutQt = buttons->addButton(QStringLiteral("About Qt"), QDialogButtonBox::HelpRole);
  aboutQt->setObjectName(QStringLiteral("buttonAboutQt"));
  QObject::connect(aboutQt, &QPushButton::clicked, box,
                   [box] { QMessageBox::aboutQt(box, QStringLiteral("About Qt")); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);

  auto* layout = new QVBoxLayout(box);
  layout->addWidget(heading);
  layout->addWidget(pages, 1);
  layout->addWidget(buttons);
  box->resize(640, 480);
  box->setWindowModality(Qt::WindowModal);
  box->open();
  return box;
}

}  // namespace qir::about
