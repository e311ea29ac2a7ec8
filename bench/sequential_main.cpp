// The tool with batched probes turned off, so that the benchmark and the tests can run the
// one-by-one path of a redirected scan as well.
#include "checker/checker.h"

namespace {

class OneByOneSystem final : public bomscan::System {
 public:
  explicit OneByOneSystem(bomscan::System& system) : system_(system) {}
  bool FileExists(const char* path) override { return system_.FileExists(path); }
  bool FileHasBOM(const char* name) override { return system_.FileHasBOM(name); }
  bool ListedFileHasBOM(const bomscan::ListedFile& file) override {
    return system_.ListedFileHasBOM(file);
  }
  void ThrowUnlessNoLongerAFile(const bomscan::ListedFile& file, bomscan::ProbeStep step,
                                int error) override {
    system_.ThrowUnlessNoLongerAFile(file, step, error);
  }
  std::unique_ptr<bomscan::DirectorySearch> SearchWorkingDirectory() override {
    return system_.SearchWorkingDirectory();
  }
  std::unique_ptr<bomscan::BatchProbe> OpenBatchProbe() override { return nullptr; }

 private:
  bomscan::System& system_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto system = bomscan::OpenSystem();
  OneByOneSystem one_by_one(*system);
  return bomscan::RunOnStandardConsole(one_by_one, argc > 1 ? argv[1] : "");
}
