// qirtool.exe's Persian text into a pipe is UTF-8, as a script reading it
// expects. The port names no box, so the text is the switcher's "no
// connection" line. The console's side runs in scripts/test-wine.sh, which
// can give the tool a terminal.
#include <gtest/gtest.h>

#include <string>

#include "SwitcherTexts.h"
#include "WineEnv.h"

namespace qir::test {
namespace {

const wchar_t kCommand[] = L"qirtool.exe protocol COM97";

// qirtool.exe beside this program.
std::wstring ToolPath() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"qirtool.exe";
}

// Runs the tool and waits for its end; `si` says where its output goes.
bool RunTool(STARTUPINFOW& si) {
  std::wstring command = kCommand;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(ToolPath().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &si, &pi))
    return false;
  const bool ended = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ended;
}

TEST(QirtoolOutput, PersianTextIsUtf8InAPipe) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = writeEnd;
  si.hStdInput = INVALID_HANDLE_VALUE;
  const bool ran = RunTool(si);
  CloseHandle(writeEnd);
  std::string bytes;
  char chunk[4096];
  for (DWORD n = 0; ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) && n > 0;)
    bytes.append(chunk, n);
  CloseHandle(readEnd);
  EXPECT_TRUE(ran);
  EXPECT_NE(bytes.find(std::string("COM97: ") + box::kTextNoConnection), std::string::npos)
      << bytes;
}

}  // namespace
}  // namespace qir::test
