// The self-test's recordings through the platform's player.
#include "UnitTerminalLogic.h"
#include "qir/platform/Sound.h"

namespace qir {

namespace {

class TSystemSoundPlayer : public TSoundPlayer {
 public:
  bool Play(const std::string& path) override { return platform::PlayWavFile(path); }
  void Stop() override { platform::StopSound(); }
};

}  // namespace

TSoundPlayer& SystemSoundPlayer() {
  static TSystemSoundPlayer player;
  return player;
}

}  // namespace qir
