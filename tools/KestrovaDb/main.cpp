// KestrovaDb: makes the database of a program folder.
//   KestrovaDb create DIR   a new, current database DIR/Kestrova.mdb with its key file DIR/Kestrova.key
#include <cstdio>
#include <string_view>

#include "db/create.h"
#include "db/database.h"
#include "db/encodings.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: KestrovaDb create DIR\n"
               "  create DIR   make a new database DIR/Kestrova.mdb (schema %.*s) and its key file\n"
               "               DIR/Kestrova.key; an existing database is never overwritten\n",
               static_cast<int>(kestrova::kSchemaVersion.size()), kestrova::kSchemaVersion.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string_view command = argv[1];
  if (command == "create") {
    const std::filesystem::path folder = argv[2];
    auto done = kestrova::createDatabase(folder);
    if (!done) {
      std::fprintf(stderr, "KestrovaDb: [%ld] %s\n", done.error().number, done.error().description.c_str());
      return 1;
    }
    std::printf("Created %s (schema %.*s)\n", (folder / kestrova::kDatabaseFileName).c_str(),
                static_cast<int>(kestrova::kSchemaVersion.size()), kestrova::kSchemaVersion.data());
    return 0;
  }
  return usage();
}
