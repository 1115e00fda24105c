// Makes ("make") or removes ("remove") the PostgreSQL cluster template that the suites of a
// build share; CTest runs it before and after them as the pg_template fixture.
#include <cstdio>
#include <exception>
#include <string_view>

#include "support/pg_cluster.h"

int main(int argc, char** argv) {
  const std::string_view what = argc == 2 ? argv[1] : "";
  try {
    if (what == "make") {
      testsupport::MakeSharedTemplate();
    } else if (what == "remove") {
      testsupport::RemoveSharedTemplate();
    } else {
      std::fprintf(stderr, "usage: pg_template make|remove\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pg_template %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
