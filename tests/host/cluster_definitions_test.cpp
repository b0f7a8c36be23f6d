// The report definitions a cluster's nodes share through a folder: what one
// node writes another reads back, and a file that is not a definition, or a
// link in a definition's place, gives nothing and is left as it is.
#include "host/cluster_definitions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "tests/support/component_temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr GUID kReport = ZrCOM::MakeGuid("9A72B4D6-E183-4AAC-B479-D2B3C1E065C7");

CubeHost::ReportDefinitionFields Definition(const GUID& id, const std::u16string& name) {
  CubeHost::ReportDefinitionFields fields;
  fields.info.id = id;
  fields.info.name = name;
  return fields;
}

TEST(ClusterDefinitionsTest, WhatOneNodeWritesAnotherReadsAndNothingElseIsTaken) {
  ComponentTest::TempFolder temp;
  const CubeHost::ClusterDefinitions shared(fs::path(temp.Path()) / CubeHost::kClusterDefinitionsFolder);
  std::string error;
  ASSERT_TRUE(shared.Write(Definition(kReport, u"Sales\n1"), error)) << error;
  // A second write of the same id keeps the first.
  ASSERT_TRUE(shared.Write(Definition(kReport, u"Other"), error)) << error;
  CubeHost::ReportDefinitionFields read;
  ASSERT_TRUE(shared.Read(kReport, read));
  EXPECT_EQ(read.info.id, kReport);
  EXPECT_EQ(read.info.name, u"Sales 1");

  const auto fileOf = [&](const GUID& id) {
    return shared.Folder() / (ZrBase::WideCharToUTF8(ZrBase::Guid2String(id)) + ".definition");
  };
  GUID other = kReport;
  struct Case {
    const char* what;
    std::string content;  // empty: a link to the good file instead
  };
  for (const Case& c : {Case{"other bytes", "name Sales 2\n"}, Case{"no end of line", "# cubehost definition 1\nname x"},
                        Case{"too long", "# cubehost definition 1\nname " + std::string(5000, 'x') + "\n"},
                        Case{"a link", ""}}) {
    SCOPED_TRACE(c.what);
    ++other.Data1;
    if (c.content.empty()) {
      fs::create_symlink(fileOf(kReport), fileOf(other));
    } else {
      std::ofstream(fileOf(other), std::ios::binary) << c.content;
    }
    EXPECT_FALSE(shared.Read(other, read));
    EXPECT_TRUE(shared.Write(Definition(other, u"New"), error));  // kept as it is
    EXPECT_FALSE(shared.Read(other, read));
  }
  ++other.Data1;
  EXPECT_FALSE(shared.Read(other, read));  // never written
}

}  // namespace
