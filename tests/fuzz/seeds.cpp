// Writes the first inputs of a fuzz target: the heads and bodies of the unit tests' tables,
// each behind the two bytes the targets read first (fuzz_support.h): a split in the middle,
// and reads or an output buffer of 8 bytes, or a body limit of 256 bytes for the decoder.
//   fuzz_seeds json|head|chunked DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "unit/json_decode_cases.h"
#include "unit/web_chunked_cases.h"
#include "unit/web_request_head_cases.h"

namespace {

std::vector<std::string> HeadSeeds() {
  using namespace head_cases;
  std::vector<std::string> out;
  for (const auto& table : {RefusedRequestLines(), RefusedTargets(), RefusedHeaderLines(), RefusedHosts(),
                            RefusedFramings(), RefusedPrecedence()}) {
    for (const auto& c : table) out.push_back(c.head);
  }
  for (const auto& c : FramingCases()) out.push_back(c.head);
  for (const auto& c : PersistenceCases()) out.push_back(PersistenceHead(c));
  for (const auto& c : ExpectCases()) out.push_back(c.head);
  for (const auto& c : HeadEndCases()) out.push_back(c.data);
  for (const auto& c : TargetCases()) out.push_back(c.method + " " + c.target + " HTTP/1.1\r\nHost: a\r\n\r\n");
  return out;
}

std::vector<std::string> ChunkedSeeds() {
  std::vector<std::string> out;
  for (const auto& c : chunked_cases::ChunkedBodies()) out.push_back(c.wire);
  for (const auto& c : chunked_cases::BrokenChunkedBodies()) out.push_back(c.wire);
  return out;
}

std::vector<std::string> JsonSeeds() {
  std::vector<std::string> out;
  for (const auto& c : json_cases::DecodedBodies()) out.emplace_back(c.body);
  for (const auto& c : json_cases::FailingBodies()) out.emplace_back(c.body);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view target = argc == 3 ? argv[1] : "";
  if (target != "json" && target != "head" && target != "chunked") {
    std::fprintf(stderr, "usage: fuzz_seeds json|head|chunked DIR\n");
    return 2;
  }
  const std::vector<std::string> seeds =
      target == "json" ? JsonSeeds() : target == "head" ? HeadSeeds() : ChunkedSeeds();
  const std::string_view control = target == "json" ? "\x80\xff" : "\x80\x07";
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[2]) + "/table-" + std::to_string(i);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << control << seeds[i];
    if (!file.flush()) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
