// Test support of the dictionary tables' texts: the build's message
// catalog with one file of a test's own, loaded in place of the catalog.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../hs/hstest.h"
#include "testkit.h"

namespace sqltest {

// The build's catalog with file `name` holding `text`, in use while the
// object lives.
class OwnCatalog {
 public:
  OwnCatalog(const std::string& name, const std::string& text) {
    const std::string msg = testkit::SourceDir() + "/msg";
    for (const std::string& f : testkit::ListDir(msg)) {
      std::ifstream in(msg + "/" + f);
      std::stringstream all;
      all << in.rdbuf();
      dir_.Write(f, all.str());
    }
    dir_.Write(name, text);
    swap_ = std::make_unique<CatalogSwap>(dir_.path());
  }

 private:
  testkit::TempDir dir_;
  std::unique_ptr<CatalogSwap> swap_;
};

}  // namespace sqltest
