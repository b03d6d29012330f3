// A home folder of the test's own, with or without a Documents folder, for
// the dialogs' start folder. Linux takes Documents from HOME; Windows takes
// it from the shell's known folders, which a test cannot move, so there the
// user's own Documents stays in use.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace qir::test {

class TempHome {
 public:
  explicit TempHome(bool withDocuments = true)
      : home_(qgetenv("HOME")), config_(qgetenv("XDG_CONFIG_HOME")) {
#ifndef Q_OS_WIN
    qputenv("HOME", QFile::encodeName(dir_.path()));
    qunsetenv("XDG_CONFIG_HOME");  // no user-dirs.dirs: Documents is $HOME/Documents
    if (withDocuments) QDir(dir_.path()).mkdir(QStringLiteral("Documents"));
#else
    (void)withDocuments;
#endif
  }
  ~TempHome() {
    Restore("HOME", home_);
    Restore("XDG_CONFIG_HOME", config_);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // Where a dialog starts before any file was chosen, in native form.
  static QString Documents() {
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  }
  static QString Home() { return QDir::toNativeSeparators(QDir::homePath()); }

 private:
  static void Restore(const char* name, const QByteArray& value) {
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
  }

  QTemporaryDir dir_;
  QByteArray home_;
  QByteArray config_;
};

}  // namespace qir::test
