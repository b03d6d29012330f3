// The test recordings: short enough that the terminal's verdicts, 1.75 s
// after the FSK recording starts and 1.95 s after the DTMF one, find the
// number reported.
#include "TestRecordings.h"

#include "BoxCommands.h"
#include "CallerIdFsk.h"
#include "Dtmf.h"
#include "WavWriter.h"

namespace qir::sim {

namespace {

constexpr double kLeadMs = 50;
constexpr double kTailMs = 100;

Samples Framed(const Samples& signal, uint32_t rate) {
  Samples out;
  AppendSilence(out, rate, kLeadMs);
  out.insert(out.end(), signal.begin(), signal.end());
  AppendSilence(out, rate, kTailMs);
  return out;
}

}  // namespace

Samples FskTestRecording(uint32_t rate) {
  return Framed(FskSignal(MdmfMessage(qir::box::kTestNumber), FskModulation::Bell202, rate), rate);
}

Samples DtmfTestRecording(uint32_t rate) {
  return Framed(DtmfSignal(std::string(qir::box::kTestNumber) + "C", rate), rate);
}

bool WriteTestRecordings(const std::string& dir, std::string& error) {
  struct File {
    const char* name;
    Samples samples;
  };
  for (const File& f : {File{kFskRecordingName, FskTestRecording()},
                        File{kDtmfRecordingName, DtmfTestRecording()}}) {
    std::string path = dir + "/" + f.name;
    if (!WriteWavFile(path, f.samples, kRecordingRate)) {
      error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

}  // namespace qir::sim
