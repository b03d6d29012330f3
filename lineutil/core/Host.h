// What a long procedure needs from whoever runs it: a window, the console
// tool, or a test.
#pragma once

#include <cstdint>
#include <string>

namespace qir {

enum class MsgKind { Error, Information, Plain };

class THost {
 public:
  virtual ~THost() = default;
  // Confirmation box with Yes and No; true only for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void ShowMessage(MsgKind kind, const std::string& text) = 0;
  virtual void ShowProgress(int32_t position, int32_t maximum) = 0;
  virtual void CloseProgress() = 0;
  // Lets pending window messages run.
  virtual void ProcessMessages() = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  // Gives the focus back to the main window.
  virtual void FocusMain() {}
};

}  // namespace qir
