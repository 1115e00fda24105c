// CPU cost of finding the end of a request head as its bytes arrive and of parsing it, for
// heads up to the limit in the shapes that are hardest for either step. Run by
// bench/head_parse.sh; every figure is for one whole head.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "web/request_head.h"

namespace {

constexpr std::size_t kLimit = web::kMaxHeadBytes;

// Request line and Host, then `line` repeated while the head stays within the limit, then
// the empty line.
std::string Repeated(std::string_view start, std::string_view line, std::string_view end = "\r\n") {
  std::string head(start);
  while (head.size() + line.size() + end.size() <= kLimit) head.append(line);
  head.append(end);
  return head;
}

// A head of exactly the limit whose padding is one header value (or target) of `fill`.
std::string OneLong(std::string_view before, char fill, std::string_view after) {
  std::string head(before);
  head.append(kLimit - before.size() - after.size(), fill);
  head.append(after);
  return head;
}

struct Shape {
  const char* name;
  std::function<std::string()> make;
};

const Shape kShapes[] = {
    {"EmptyHeaderLinesBareLf", [] { return Repeated("GET / HTTP/1.1\nHost: a\n", "a:\n", "\n"); }},
    {"EmptyHeaderLinesCrLf", [] { return Repeated("GET / HTTP/1.1\r\nHost: a\r\n", "a:\r\n"); }},
    {"ShortHeaders", [] { return Repeated("GET / HTTP/1.1\r\nHost: a\r\n", "X-Header-Name: value\r\n"); }},
    {"LongNamesAndValues",
     [] { return Repeated("GET / HTTP/1.1\r\nHost: a\r\n", "X-A-Rather-Long-Header-Name: " + std::string(40, 'v') + "\r\n"); }},
    {"OneLongValue", [] { return OneLong("GET / HTTP/1.1\r\nHost: a\r\nX: ", 'v', "\r\n\r\n"); }},
    {"OneLongName", [] { return OneLong("GET / HTTP/1.1\r\nHost: a\r\n", 'n', ": v\r\n\r\n"); }},
    {"FoldedLines", [] { return Repeated("GET / HTTP/1.1\r\nHost: a\r\nX: a\r\n", " b\r\n"); }},
    {"LongTarget", [] { return OneLong("GET /", 'p', " HTTP/1.1\r\nHost: a\r\n\r\n"); }},
    {"EscapedTarget", [] { return Repeated("GET /", "%41", " HTTP/1.1\r\nHost: a\r\n\r\n"); }},
    {"LongQuery", [] { return OneLong("GET /?", 'q', " HTTP/1.1\r\nHost: a\r\n\r\n"); }},
    {"ManyLengths", [] { return Repeated("POST / HTTP/1.1\r\nHost: a\r\n", "Content-Length: 5\r\n"); }},
    {"ManyCodingsOn10", [] { return Repeated("POST / HTTP/1.0\r\n", "Transfer-Encoding: chunked\r\n"); }},
    {"ManyConnectionHeaders", [] { return Repeated("GET / HTTP/1.0\r\n", "Connection: x\r\n"); }},
    {"LongConnectionList", [] { return Repeated("GET / HTTP/1.0\r\nConnection: ", "x,", "\r\n\r\n"); }},
    {"ManyExpectHeaders", [] { return Repeated("GET / HTTP/1.1\r\nHost: a\r\n", "Expect: 100-continue\r\n"); }},
};

void Parse(benchmark::State& state, const Shape& shape) {
  const std::string head = shape.make();
  if (head.size() > kLimit || web::FindHeadEnd(head) != head.size()) {
    state.SkipWithError("the shape is not one head within the limit");
    return;
  }
  for (auto _ : state) {
    web::HeadResult result = web::ParseRequestHead(head);
    benchmark::DoNotOptimize(result);
  }
  state.counters["accepted"] =
      std::holds_alternative<web::ParsedHead>(web::ParseRequestHead(head)) ? 1 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

// As Parse, with the memory the parse used given back to the system before each run, so
// that every page it touches is a fresh one (as after a quiet spell, when the allocator has
// returned what was free).
void ParseCold(benchmark::State& state, const Shape& shape) {
  const std::string head = shape.make();
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
    web::HeadResult result = web::ParseRequestHead(head);
    benchmark::DoNotOptimize(result);
  }
}

// A header the service reads on every request, looked up among all the fields.
void Lookup(benchmark::State& state, const Shape& shape) {
  const web::HeadResult result = web::ParseRequestHead(shape.make());
  const auto* parsed = std::get_if<web::ParsedHead>(&result);
  if (parsed == nullptr) {
    state.SkipWithError("the head was refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(parsed->request.headers.Get("Origin"));
}

// The head arrives `read` bytes at a time, each read appended to what came before, and the
// end is looked for after every read, as the connection does.
void Scan(benchmark::State& state, const Shape& shape) {
  const std::string head = shape.make();
  const std::size_t read = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::optional<std::size_t> end;
    web::HeadScanner scanner;
    for (std::size_t have = std::min(read, head.size());; have = std::min(have + read, head.size())) {
      end = scanner.Find(std::string_view(head).substr(0, have));
      if (end || have == head.size()) break;
    }
    if (end != head.size()) state.SkipWithError("the end of the head was not found");
    benchmark::DoNotOptimize(end);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

const bool kRegistered = [] {
  for (const Shape& shape : kShapes) {
    benchmark::RegisterBenchmark((std::string("Parse/") + shape.name).c_str(), Parse, shape)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ParseCold/") + shape.name).c_str(), ParseCold, shape)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark((std::string("Lookup/") + shape.name).c_str(), Lookup, shape)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Scan/") + shape.name).c_str(), Scan, shape)
        ->Arg(16)
        ->Arg(4096)
        ->Arg(65536)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
