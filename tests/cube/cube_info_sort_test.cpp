#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "CubeServer/cube/cube_info.h"
#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/cube/cube_info_sort.h"
#include "platform/base/utf.h"
#include "platform/com/com_ptr.h"
#include "platform/comshared/condition_tree.h"
#include "platform/xml/xml_dom.h"

namespace {

using ZrCOMShared::CFieldValue;
using ZrCOMShared::CubeInfoRecord;
using ZrDataType::DateTime;

struct Cube {
  int id;  // input position, to read the order back
  CubeInfoRecord record;
};

void ReadField(const Cube& cube, int32_t field, CFieldValue& value) {
  GetCubeInfoRecordFieldValue(cube.record, field, value);
}

std::vector<int> Order(std::vector<Cube> cubes, int32_t field, int32_t order) {
  SortCubeInfosByField(cubes, field, order, ReadField);
  std::vector<int> ids;
  for (const Cube& cube : cubes) ids.push_back(cube.id);
  return ids;
}

GUID G(uint32_t data1, uint16_t data2, uint16_t data3) { return GUID{data1, data2, data3, {}}; }

// Four cubes whose fields order them differently.
std::vector<Cube> FourCubes() {
  std::vector<Cube> cubes(4);
  for (int i = 0; i < 4; ++i) cubes[i].id = i;
  CubeInfoRecord* r[4] = {&cubes[0].record, &cubes[1].record, &cubes[2].record, &cubes[3].record};
  // GUIDs: the second word holds Data3 above Data2, so {1,2,0} < {1,0,1}.
  r[0]->cubeInstanceId = G(1, 0, 1);
  r[1]->cubeInstanceId = G(1, 2, 0);
  r[2]->cubeInstanceId = G(0xFFFFFFFF, 0, 0);
  r[3]->cubeInstanceId = G(0, 0, 0);
  r[0]->definitionId = G(3, 0, 0);
  r[1]->definitionId = G(2, 0, 0);
  r[2]->definitionId = G(1, 0, 0);
  r[3]->definitionId = G(0x80000000, 0, 0);  // unsigned: the largest
  r[0]->ownerId = G(2, 0, 0);
  r[1]->ownerId = G(2, 0, 0);
  r[2]->ownerId = G(1, 0, 0);
  r[3]->ownerId = G(3, 0, 0);
  // Texts by UTF-16 code units: "" < "B" < "a" < "ab" < U+10000 (D800 DC00) < U+FFFD.
  r[0]->name = u"\uFFFD";
  r[1]->name = u"ab";
  r[2]->name = u"\U00010000";
  r[3]->name = u"B";
  r[0]->ownerName = ZrCOM::Bstr(u"a");
  r[2]->ownerName = ZrCOM::Bstr(u"");
  r[3]->ownerName = ZrCOM::Bstr(u"ab");  // r[1] keeps a null owner name: the empty text
  r[0]->cubeFilePath = u"C:\\b";
  r[1]->cubeFilePath = u"C:\\a\\z";
  r[2]->cubeFilePath = u"C:\\a";
  r[3]->cubeFilePath = u"C:\\c";
  // int32 keys compare signed, the size fields included.
  r[0]->status = 0x80000000u;
  r[1]->status = 0x2;
  r[2]->status = 0x7FFFFFFFu;
  r[3]->status = 0;
  r[0]->sizeKB = 10;
  r[1]->sizeKB = -1;
  r[2]->sizeKB = 0;
  r[3]->sizeKB = 20;
  r[0]->hitCount = 3;
  r[1]->hitCount = 1;
  r[2]->hitCount = 4;
  r[3]->hitCount = 2;
  r[0]->totalHitCount = 30;
  r[1]->totalHitCount = 40;
  r[2]->totalHitCount = 10;
  r[3]->totalHitCount = 20;
  r[0]->lastUpdateJobId = -1;
  r[1]->lastUpdateJobId = 5;
  r[2]->lastUpdateJobId = -7;
  r[3]->lastUpdateJobId = 0;
  r[0]->useCount = 4;
  r[1]->useCount = 3;
  r[2]->useCount = 2;
  r[3]->useCount = 1;
  r[0]->updateTime = DateTime(45001.0);
  r[1]->updateTime = DateTime(45003.0);
  r[2]->updateTime = DateTime(45000.0);
  r[3]->updateTime = DateTime(45002.0);
  r[0]->lastHitTime = DateTime(2.0);
  r[1]->lastHitTime = DateTime(-1.5);  // before the no-date value
  r[2]->lastHitTime = DateTime(0.0);
  r[3]->lastHitTime = DateTime(1.0);
  r[0]->creationTime = DateTime(45000.75);
  r[1]->creationTime = DateTime(45000.5);
  r[2]->creationTime = DateTime(45000.25);
  r[3]->creationTime = DateTime(45000.0);
  // Field 20 sorts by the GUID its text converts to: one pair gives its
  // connection id, several pairs no GUID (the null one).
  r[0]->user.set_DBConnectionID({{G(9, 0, 0), G(1, 0, 0)}});
  r[1]->user.set_DBConnectionID({{G(1, 0, 0), G(1, 0, 0)}, {G(2, 0, 0), G(2, 0, 0)}});
  r[2]->user.set_DBConnectionID({{G(5, 0, 0), G(1, 0, 0)}});
  return cubes;  // r[3] has no pairs: the null GUID as well
}

TEST(CubeInfoSort, EveryKeyAscendingAndDescending) {
  struct Row {
    int32_t field;
    std::vector<int> ascending;
  };
  const Row rows[] = {
      {LyrCubeInfoInstanceId, {3, 1, 0, 2}},
      {LyrCubeInfoDefinitionId, {2, 1, 0, 3}},
      {LyrCubeInfoOwnerId, {2, 0, 1, 3}},  // 0 and 1 equal: input order
      {LyrCubeInfoDBConnectionId, {1, 3, 2, 0}},
      {LyrCubeInfoName, {3, 1, 2, 0}},
      {LyrCubeInfoOwnerName, {1, 2, 0, 3}},  // null and empty equal: input order
      {LyrCubeInfoFilePath, {2, 1, 0, 3}},
      {LyrCubeInfoStatus, {0, 3, 1, 2}},
      {LyrCubeInfoSize, {1, 2, 0, 3}},
      {LyrCubeInfoHitCount, {1, 3, 0, 2}},
      {LyrCubeInfoTotalHitCount, {2, 3, 0, 1}},
      {LyrCubeInfoLastUpdateJobId, {2, 0, 3, 1}},
      {LyrCubeInfoUseCount, {3, 2, 1, 0}},
      {LyrCubeInfoUpdateTime, {2, 0, 3, 1}},
      {LyrCubeInfoLastHitTime, {1, 2, 3, 0}},
      {LyrCubeInfoCreationTime, {3, 2, 1, 0}},
      // No value: every key is the unset value's, so all keys are equal.
      {LyrCubeInfoProject, {0, 1, 2, 3}},
      {4, {0, 1, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(Order(FourCubes(), row.field, 0), row.ascending);
    // Descending is the ascending order read backwards, equal keys included.
    EXPECT_EQ(Order(FourCubes(), row.field, 1), std::vector<int>(row.ascending.rbegin(), row.ascending.rend()));
    EXPECT_EQ(Order(FourCubes(), row.field, -5), std::vector<int>(row.ascending.rbegin(), row.ascending.rend()));
  }
}

TEST(CubeInfoSort, EqualKeysKeepTheirOrderAndUnsortedFieldsLeaveTheList) {
  std::vector<Cube> cubes(5);
  for (int i = 0; i < 5; ++i) {
    cubes[i].id = i;
    cubes[i].record.sizeKB = i % 2 == 0 ? 7 : 3;
  }
  EXPECT_EQ(Order(cubes, LyrCubeInfoSize, 0), (std::vector<int>{1, 3, 0, 2, 4}));
  EXPECT_EQ(Order(cubes, LyrCubeInfoSize, 1), (std::vector<int>{4, 2, 0, 3, 1}));

  std::vector<Cube> three(3);
  for (int i = 0; i < 3; ++i) three[i].id = i;
  EXPECT_EQ(Order(three, LyrCubeInfoSize, 1), (std::vector<int>{2, 1, 0}));

  for (int32_t field : {11, 19, 0, 21, -1}) {
    EXPECT_EQ(Order(FourCubes(), field, 0), (std::vector<int>{0, 1, 2, 3})) << field;
    EXPECT_EQ(Order(FourCubes(), field, 1), (std::vector<int>{0, 1, 2, 3})) << field;
  }
  std::vector<Cube> none;
  EXPECT_TRUE(Order(none, LyrCubeInfoName, 0).empty());
}

TEST(CubeInfoSort, SortsCubeInfoObjects) {
  std::vector<ZrCOM::ComPtr<CComObject<ZrCOMShared::CLYRCubeInfo>>> infos;
  for (const Cube& cube : FourCubes()) {
    CComObject<ZrCOMShared::CLYRCubeInfo>* created = nullptr;
    ASSERT_EQ(ZrCOMShared::CLYRCubeInfo::Create(&created), S_OK);
    created->SetRecord(cube.record);
    infos.push_back(ZrCOM::ComPtr<CComObject<ZrCOMShared::CLYRCubeInfo>>::Attach(created));
  }
  SortCubeInfosByField(infos, LyrCubeInfoName, 0, [](const auto& info, int32_t field, CFieldValue& value) {
    GetCubeInfoFieldValue(*info.Get(), field, value);
  });
  std::vector<std::u16string> names;
  for (const auto& info : infos) names.push_back(info->GetField(&CubeInfoRecord::name));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"B", u"ab", u"\U00010000", u"\uFFFD"}));
}

// The tree as text: "count" for the root, then "(field=value:count ...)"
// for the children, in tree order.
std::string Describe(const ZrCOMShared::TreeNode& node) {
  std::string text = std::to_string(node.Count());
  if (node.GetChildren() == nullptr) return text;
  text += " (";
  bool first = true;
  for (const auto& [value, child] : *node.GetChildren()) {
    if (!first) text += " ";
    first = false;
    text += std::to_string(child->Field()) + "=" + ZrBase::WideCharToUTF8(value.ToText()) + ":" + Describe(*child);
  }
  return text + ")";
}

std::vector<Cube> GroupedCubes() {
  const struct {
    uint32_t status;
    const char16_t* name;
  } rows[] = {{2, u"b"}, {6, u"a"}, {2, u"a"}, {2, u"b"}, {6, u"a"}, {0x80000002u, u"b"}};
  std::vector<Cube> cubes;
  for (const auto& row : rows) {
    Cube cube{static_cast<int>(cubes.size()), {}};
    cube.record.status = row.status;
    cube.record.name = row.name;
    cubes.push_back(cube);
  }
  return cubes;
}

TEST(CubeInfoGroup, CountsByLevels) {
  const std::vector<Cube> cubes = GroupedCubes();
  struct Row {
    std::vector<int32_t> levels;
    std::string tree;
  };
  const Row rows[] = {
      {{}, "6"},
      {{LyrCubeInfoStatus}, "6 (7=-2147483646:1 7=2:3 7=6:2)"},
      {{LyrCubeInfoStatus, LyrCubeInfoName}, "6 (7=-2147483646:1 (5=b:1) 7=2:3 (5=a:1 5=b:2) 7=6:2 (5=a:2))"},
      {{LyrCubeInfoName, LyrCubeInfoStatus},
       "6 (5=a:3 (7=2:1 7=6:2) 5=b:3 (7=-2147483646:1 7=2:2))"},
      // A field without a value gathers every cube under one empty value.
      {{11, LyrCubeInfoName}, "6 (11=:6 (5=a:3 5=b:3))"},
  };
  for (const Row& row : rows) {
    ZrCOMShared::Tree tree(GUID{7, 0, 0, {}});
    GroupCubeInfosByFields(tree, row.levels, cubes, ReadField);
    EXPECT_EQ(Describe(tree), row.tree);
  }
}

TEST(CubeInfoGroup, TreeXmlCarriesTheCounts) {
  ZrCOMShared::Tree tree(GUID{7, 0, 0, {}});
  GroupCubeInfosByFields(tree, {LyrCubeInfoStatus, LyrCubeInfoName}, GroupedCubes(), ReadField);

  ZrCOM::ComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(CreateXMLDOMDocument(document.Receive()), S_OK);
  ZrCOM::ComPtr<IXMLDOMNode> node;
  ASSERT_EQ(tree.WriteToXml(document.Get(), u"00000007000000000000000000000000", node.Receive()), S_OK);
  ZrCOM::Bstr xml;
  ASSERT_EQ(node->get_xml(xml.Receive()), S_OK);

  pugi::xml_document parsed;
  ASSERT_TRUE(parsed.load_string(ZrBase::WideCharToUTF8(xml.View()).c_str()));
  const pugi::xml_node root = parsed.child("ctree");
  EXPECT_STREQ(root.attribute("pgd").value(), "00000007000000000000000000000000");
  EXPECT_EQ(root.attribute("cn").as_int(), 6);
  std::string seen;
  for (const pugi::xml_node& level1 : root.children("cnode")) {
    seen += std::string(level1.attribute("field").value()) + "=" + level1.attribute("v").value() + ":" +
            level1.attribute("cn").value() + " (";
    for (const pugi::xml_node& level2 : level1.children("cnode")) {
      seen += std::string(level2.attribute("field").value()) + "=" + level2.attribute("v").value() + ":" +
              level2.attribute("cn").value() + " ";
    }
    seen += ") ";
  }
  EXPECT_EQ(seen, "7=-2147483646:1 (5=b:1 ) 7=2:3 (5=a:1 5=b:2 ) 7=6:2 (5=a:2 ) ");
}

TEST(CubeInfoGroup, DeepTreesNeedNoDeepRecursion) {
  // One level per field id, many times over: a chain as deep as a hostile
  // request could ask for. Freeing it must not recurse level by level.
  const std::vector<int32_t> levels(150000, LyrCubeInfoName);
  {
    ZrCOMShared::Tree tree(GUID{});
    GroupCubeInfosByFields(tree, levels, GroupedCubes(), ReadField);
    EXPECT_EQ(tree.Count(), 6);
  }
  // Writing walks without recursion too (the DOM's own checks make very deep
  // writes slow, so this one is shallower).
  ZrCOMShared::Tree tree(GUID{});
  GroupCubeInfosByFields(tree, std::vector<int32_t>(2000, LyrCubeInfoName), GroupedCubes(), ReadField);
  ZrCOM::ComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(CreateXMLDOMDocument(document.Receive()), S_OK);
  ZrCOM::ComPtr<IXMLDOMNode> node;
  ASSERT_EQ(tree.WriteToXml(document.Get(), u"", node.Receive()), S_OK);
}

}  // namespace
