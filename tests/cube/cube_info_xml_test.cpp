/*
 * Checks the XML description of a cube record by writing it into a DOM document, taking the
 * document's text and parsing that text again with pugixml. Small fake COM objects answer the
 * statistics queries from maps, so each expected attribute can be traced to a property id in the
 * sample. One helper builds a fully filled record and another describes it under a fresh root; the
 * tests vary the record or the level and compare names, values and order. Escaping is checked on
 * the raw text instead, because parsing would undo it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "CubeServer/cube/cube_info_xml.h"
#include "CubeServer/include/host/query_statistics.h"
#include "platform/base/utf.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "tests/support/cube_info_sample.h"

namespace {

using ZrCOM::ComPtr;
using ZrCOM::Variant;
using ZrCOMShared::CubeInfoRecord;

using Properties = std::map<LONG, Variant>;

// The output is initialised before the lookup, so the caller holds a valid empty variant even when
// the id is unknown and the call fails.
HRESULT GiveProperty(const Properties& properties, LONG id, VARIANT* out) {
  VariantInit(out);
  const auto found = properties.find(id);
  return found == properties.end() ? E_INVALIDARG : found->second.CopyTo(out);
}

class QueryPass : public ICLYRQueryStatisticsEntry, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRQueryStatisticsEntry>;
  // Keyed by the property id that the code under test asks for; an id left out makes GetProperty
  // fail with E_INVALIDARG.
  Properties properties;
  HRESULT GetProperty(LONG id, VARIANT* value) override { return GiveProperty(properties, id, value); }
};

class TableName : public ICLYRQueryStatisticsName, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRQueryStatisticsName>;
  std::u16string name;
  HRESULT GetName(BSTR* out) override { return ZrCOM::Bstr(name).CopyTo(out); }
};

class Statistics : public ICLYRQueryStatistics, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRQueryStatistics>;
  Properties properties;
  std::map<LONG, std::vector<ComPtr<IUnknown>>> lists;

  HRESULT GetProperty(LONG id, VARIANT* value) override { return GiveProperty(properties, id, value); }
  // Indexing the map creates an empty list for an unknown id, so such a list reports a count of 0
  // and not an error.
  HRESULT GetListCount(LONG list, SHORT* count) override {
    *count = static_cast<SHORT>(lists[list].size());
    return S_OK;
  }
  // Throws std::out_of_range for an index outside the list instead of returning a failure code, so
  // callers have to stay below the count given by GetListCount.
  HRESULT GetListItem(LONG list, LONG index, IUnknown** item) override { return lists[list].at(index).CopyTo(item); }
  HRESULT Save(ICLYRWriteBlockStream*) override { return E_NOTIMPL; }
  HRESULT Load(ICLYRReadBlockStream*) override { return E_NOTIMPL; }
  HRESULT SetReportValue(LONG) override { return E_NOTIMPL; }
  HRESULT GetStartValue(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetElapsedMilliseconds(LONGLONG) override { return E_NOTIMPL; }
};

// Creates a fake and lets the callback fill it as its concrete type, because the COM interfaces
// offer no way to set the public fields the fakes answer from.
template <class T>
ComPtr<T> Make(const std::function<void(T&)>& fill) {
  auto* created = new CComObjectNoLock<T>();
  fill(*created);
  return ComPtr<T>(created);
}

ComPtr<ICLYRQueryStatistics> SampleStatistics() {
  auto pass = Make<QueryPass>([](QueryPass& p) {
    // The values differ from one another, so two properties swapped by the writer show up in the
    // comparison. Ids 4 and 8 hold Unix seconds: 1700000000 is 2023-11-14 22:13:20 UTC, and the
    // finish is one second later.
    p.properties = {{1, Variant(int32_t{3})},           {4, Variant(int64_t{1700000000})},
                    {8, Variant(int64_t{1700000001})},  {16, Variant(int32_t{11})},
                    {17, Variant(int32_t{12})},         {18, Variant(int32_t{13})},
                    {32, Variant(int32_t{14})},         {2, Variant(u"SELECT a FROM t WHERE a < 5 AND b > 'x'")}};
  });
  auto table1 = Make<TableName>([](TableName& t) { t.name = u"T1"; });
  auto table2 = Make<TableName>([](TableName& t) { t.name = u"T<2>"; });
  auto statistics = Make<Statistics>([&](Statistics& s) {
    s.properties = {{1, Variant(int32_t{5})},   {16, Variant(int32_t{3})},  {18, Variant(int32_t{2})},
                    {17, Variant(int32_t{40})}, {20, Variant(int32_t{7})},  {8, Variant(int32_t{9})},
                    {64, Variant(int64_t{1700000000})}, {65, Variant(int64_t{1700000060})},
                    {32, Variant(int32_t{4})},  {24, Variant(u"<err & \"x\">")}, {40, Variant(int32_t{1})}};
    // List 36 feeds the tables and list 34 the query passes. The lists hold their own references,
    // which keep the items alive after the local pointers here are gone.
    s.lists[36] = {ComPtr<IUnknown>(static_cast<ICLYRQueryStatisticsName*>(table1.Get())),
                   ComPtr<IUnknown>(static_cast<ICLYRQueryStatisticsName*>(table2.Get()))};
    // The second pass lacks the pass interface.
    s.lists[34] = {ComPtr<IUnknown>(static_cast<ICLYRQueryStatisticsEntry*>(pass.Get())),
                   ComPtr<IUnknown>(static_cast<ICLYRQueryStatisticsName*>(table1.Get()))};
  });
  return ComPtr<ICLYRQueryStatistics>(static_cast<ICLYRQueryStatistics*>(statistics.Get()));
}

// The NUL is added as a separate character because a string built from a literal would end at it
// and lose the rest of the name.
const std::u16string kHostileName = std::u16string(u"<Q1> & \"Q2\" 'x' tab\t nl\n bell\u0007 nul") + char16_t(0) + u" end";
// XML 1.0 cannot carry the bell or the NUL, so each reads back as U+FFFD. Tab and newline are
// allowed and survive, because they are written as character references; raw ones in an attribute
// would be read as spaces.
const std::u16string kHostileNameRead = u"<Q1> & \"Q2\" 'x' tab\t nl\n bell\uFFFD nul\uFFFD end";

CubeInfoRecord DetailedRecord() {
  CubeInfoRecord record = cube_info_test::SampleRecord();
  record.name = kHostileName;
  record.queryStatistics = SampleStatistics();
  return record;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Keeps document order and any repeated names, so comparing two of these lists also checks the
// order of the attributes.
Attributes AttributesOf(const pugi::xml_node& node) {
  Attributes attributes;
  for (const pugi::xml_attribute& a : node.attributes()) attributes.emplace_back(a.name(), a.value());
  return attributes;
}

std::vector<std::string> NamesOf(const Attributes& attributes) {
  std::vector<std::string> names;
  for (const auto& a : attributes) names.push_back(a.first);
  return names;
}

// Describes the record under a fresh "root" and gives the document's text.
std::string Describe(const CubeInfoRecord& record, int32_t level, HRESULT expected = S_OK) {
  ComPtr<IXMLDOMDocument> document;
  EXPECT_EQ(CreateXMLDOMDocument(document.Receive()), S_OK);
  ComPtr<IXMLDOMNode> root;
  EXPECT_EQ(AppendChildElement(document.Get(), document.Get(), u"root", root.Receive()), S_OK);
  // The project name contains markup characters, so its escaping is exercised by each description
  // made here.
  EXPECT_EQ(AppendCubeInfoXMLDescription(document.Get(), root.Get(), record, u"Project <P&Q>", u"PGD", level), expected);
  ZrCOM::Bstr xml;
  EXPECT_EQ(document->get_xml(xml.Receive()), S_OK);
  return ZrBase::WideCharToUTF8(xml.View());
}

// The returned node only points into the parsed document, so the caller owns that document and has
// to keep it alive while using the node. If parsing fails or an element is absent, the result is a
// null node, which reads as having no attributes or children.
pugi::xml_node ParsedCui(pugi::xml_document& parsed, const std::string& xml) {
  EXPECT_TRUE(parsed.load_string(xml.c_str())) << xml;
  return parsed.child("root").child("cui");
}

std::string U8(std::u16string_view text) { return ZrBase::WideCharToUTF8(text); }

TEST(CubeInfoXml, DetailedDescriptionReadsBackFieldByField) {
  pugi::xml_document parsed;
  const pugi::xml_node cui = ParsedCui(parsed, Describe(DetailedRecord(), kCubeInfoDetailLevel));
  const Attributes expected = {
      {"cname", U8(kHostileNameRead)},
      {"status", "16454"},  // 0x50004046 without the key-type bits
      {"sz", "2048"},
      {"hct", "3"},
      {"hhct", "99"},
      {"cube_id", "11111111222233334444555555555501"},
      {"ct", "2023-03-15 06:00:00"},
      {"utm", "2023-03-16 12:00:00"},
      {"htm", "2023-03-17 18:00:00"},
      {"pn", "Project <P&Q>"},
      {"pgd", "PGD"},
      {"cube_defn_id", "11111111222233334444555555555509"},
      {"un", "Ada Owner"},
      {"lujid", "4711"},
      {"fn", "C:\\Cubes\\1111111122223333444455555555550.cube"},
      {"ovct", "2"},
      {"user_id", "11111111222233334444555555555518"},
      {"dl", "1033 1036 2052 "},
      {"dbloginid", "BBBBBBBB000000000000000000000001;BBBBBBBB000000000000000000000002"},
      {"dbcid", "AAAAAAAA000000000000000000000001;AAAAAAAA000000000000000000000002"},
      {"pa", "Region = North"},
      {"wdbloginid", "warehouse-login"},
  };
  // Compares the complete list, so a missing, additional or moved attribute fails just as a wrong
  // value does.
  EXPECT_EQ(AttributesOf(cui), expected);

  const pugi::xml_node qstats = cui.child("qstats");
  // The row and column totals do not fit in 32 bits: cut down to that size, 25769803760 would
  // become -16 and -60129542144 would become 0. The finish time is 60 seconds after the start, as
  // in properties 64 and 65.
  const Attributes statistics = {
      {"nptotal", "5"},   {"nsqlp", "3"},   {"naep", "2"},
      {"sqldur", "40"},   {"aedur", "7"},   {"odur", "9"},
      {"stt", "2023-11-14 22:13:20"},       {"ft", "2023-11-14 22:14:20"},
      {"ntt", "4"},       {"emsg", "<err & \"x\">"},                  {"data_st", "1"},
      {"nrows", "25769803760"},             {"ncols", "-60129542144"},
  };
  EXPECT_EQ(AttributesOf(qstats), statistics);

  const pugi::xml_node tables = qstats.child("atbls");
  EXPECT_EQ(AttributesOf(tables), (Attributes{{"cn", "2"}}));
  std::vector<Attributes> tableItems;
  for (const pugi::xml_node& table : tables.children()) tableItems.push_back(AttributesOf(table));
  EXPECT_EQ(tableItems, (std::vector<Attributes>{{{"tbn", "T1"}}, {{"tbn", "T<2>"}}}));
  EXPECT_STREQ(tables.first_child().name(), "atbl");

  const pugi::xml_node passes = qstats.child("qps");
  // The count includes the pass without the pass interface, so it has to agree with the two items
  // below.
  EXPECT_EQ(AttributesOf(passes), (Attributes{{"cn", "2"}}));
  std::vector<Attributes> passItems;
  for (const pugi::xml_node& pass : passes.children("qp")) passItems.push_back(AttributesOf(pass));
  const std::vector<Attributes> expectedPasses = {
      {{"psn", "1"}, {"sqltp", "3"}, {"stt", "2023-11-14 22:13:20"}, {"ft", "2023-11-14 22:13:21"},
       {"dur", "11"}, {"nrows", "12"}, {"ncols", "13"}, {"ptblcn", "14"},
       {"qry", "SELECT a FROM t WHERE a < 5 AND b > 'x'"}},
      {{"psn", "2"}},  // no pass interface: only its position
  };
  EXPECT_EQ(passItems, expectedPasses);
  // The table list and the pass list are the only children.
  EXPECT_EQ(std::distance(qstats.children().begin(), qstats.children().end()), 2);
}

TEST(CubeInfoXml, WhichAttributesAppear) {
  const std::vector<std::string> basic = {"cname", "status", "sz", "hct", "hhct", "cube_id", "ct",
                                          "utm", "htm", "pn", "pgd", "cube_defn_id", "un"};
  // The detailed names follow the basic ones, so the higher level only adds attributes at the end.
  std::vector<std::string> detailed = basic;
  for (const char* name :
       {"lujid", "fn", "ovct", "user_id", "dl", "dbloginid", "dbcid", "pa", "wdbloginid"}) {
    detailed.push_back(name);
  }
  // Takes the names by value, so the basic and detailed lists stay whole for the other rows.
  auto without = [](std::vector<std::string> names, std::initializer_list<const char*> removed) {
    for (const char* name : removed) std::erase(names, std::string(name));
    return names;
  };
  struct Row {
    const char* name;
    std::function<void(CubeInfoRecord&)> change;
    int32_t level;
    std::vector<std::string> attributes;
    bool statistics;
  };
  // Levels 3 and 5 both give the basic form: level 4 is matched exactly and is not a lower bound.
  // Without hits only the last-hit time goes, while the total stays. A null owner name keeps its
  // attribute, whereas a null or empty prompt loses its own.
  const Row rows[] = {
      {"detailed", [](CubeInfoRecord&) {}, 4, detailed, true},
      {"level 3", [](CubeInfoRecord&) {}, 3, basic, false},
      {"level 5", [](CubeInfoRecord&) {}, 5, basic, false},
      {"level 0", [](CubeInfoRecord&) {}, 0, basic, false},
      {"no hits", [](CubeInfoRecord& r) { r.totalHitCount = 0; }, 4, without(detailed, {"htm"}), true},
      {"no hits, basic", [](CubeInfoRecord& r) { r.totalHitCount = 0; }, 1, without(basic, {"htm"}), false},
      {"null owner id", [](CubeInfoRecord& r) { r.ownerId = GUID{}; }, 4, without(detailed, {"user_id"}), true},
      {"no locales", [](CubeInfoRecord& r) { r.localeIds.clear(); }, 4, without(detailed, {"dl"}), true},
      {"empty user record", [](CubeInfoRecord& r) { r.user = {}; }, 4,
       without(detailed, {"dbloginid", "dbcid", "wdbloginid"}), true},
      {"null prompt", [](CubeInfoRecord& r) { r.promptDetails = ZrCOM::Bstr(); }, 4, without(detailed, {"pa"}), true},
      {"empty prompt", [](CubeInfoRecord& r) { r.promptDetails = ZrCOM::Bstr(u""); }, 4,
       without(detailed, {"pa"}), true},
      {"no statistics", [](CubeInfoRecord& r) { r.queryStatistics.Reset(); }, 4, detailed, false},
      {"null owner name", [](CubeInfoRecord& r) { r.ownerName = ZrCOM::Bstr(); }, 4, detailed, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh record, so one row's change cannot reach the next.
    CubeInfoRecord record = DetailedRecord();
    row.change(record);
    pugi::xml_document parsed;
    const pugi::xml_node cui = ParsedCui(parsed, Describe(record, row.level));
    EXPECT_EQ(NamesOf(AttributesOf(cui)), row.attributes);
    EXPECT_EQ(static_cast<bool>(cui.child("qstats")), row.statistics);
  }

  CubeInfoRecord twoLocales = DetailedRecord();
  // Given in descending order, the ids come out ascending, each followed by a space, the last one
  // included.
  twoLocales.localeIds = {1036, 1033};
  pugi::xml_document parsed;
  EXPECT_STREQ(ParsedCui(parsed, Describe(twoLocales, 4)).attribute("dl").value(), "1033 1036 ");
}

TEST(CubeInfoXml, MarkupInTextsComesOutEscaped) {
  const std::string xml = Describe(DetailedRecord(), 4);
  // The search text stops at "bell", just before the replaced control character.
  EXPECT_NE(xml.find("cname=\"&lt;Q1&gt; &amp; &quot;Q2&quot; &apos;x&apos; tab&#9; nl&#10; bell"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("qry=\"SELECT a FROM t WHERE a &lt; 5 AND b &gt; &apos;x&apos;\""), std::string::npos);
  EXPECT_NE(xml.find("pn=\"Project &lt;P&amp;Q&gt;\""), std::string::npos);
  // No raw control character may appear anywhere in the text, which covers tab and newline too:
  // they have to be written as references, and the output has no line breaks between elements. NUL
  // is looked for separately because the loop starts at 1.
  for (char c = 1; c < 0x20; ++c) EXPECT_EQ(xml.find(c), std::string::npos) << int(c);
  EXPECT_EQ(xml.find('\0'), std::string::npos);
}

TEST(CubeInfoXml, AFailingDomCallEndsTheDescriptionWithItsCode) {
  ComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(CreateXMLDOMDocument(document.Receive()), S_OK);
  ComPtr<IXMLDOMDocument> other;
  ASSERT_EQ(CreateXMLDOMDocument(other.Receive()), S_OK);
  ComPtr<IXMLDOMNode> foreignParent;
  // The parent belongs to a second document, which makes the DOM refuse a node created by the
  // first one.
  ASSERT_EQ(AppendChildElement(other.Get(), other.Get(), u"root", foreignParent.Receive()), S_OK);

  EXPECT_EQ(AppendCubeInfoXMLDescription(document.Get(), foreignParent.Get(), DetailedRecord(), u"P", u"G", 4),
            E_INVALIDARG);
  ZrCOM::Bstr xml;
  ASSERT_EQ(other->get_xml(xml.Receive()), S_OK);
  // The failed call must not leave a partly built element under the parent.
  EXPECT_EQ(xml.View(), u"<root/>");
  // A null document is reported with its own code, although the parent is valid.
  EXPECT_EQ(AppendCubeInfoXMLDescription(nullptr, foreignParent.Get(), DetailedRecord(), u"P", u"G", 4), E_POINTER);
}

TEST(CubeInfoXml, CubeInfoObjectDescribesItsRecord) {
  auto info = cube_info_test::NewCubeInfo();
  info->SetRecord(DetailedRecord());
  ComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(CreateXMLDOMDocument(document.Receive()), S_OK);
  ComPtr<IXMLDOMNode> root;
  ASSERT_EQ(AppendChildElement(document.Get(), document.Get(), u"root", root.Receive()), S_OK);
  // The overload taking the object has to produce the same text as the one taking the record. The
  // project name, the id text and the level therefore repeat what Describe is given below.
  ASSERT_EQ(AppendCubeInfoXMLDescription(document.Get(), root.Get(), *info.Get(), u"Project <P&Q>", u"PGD", 4), S_OK);
  ZrCOM::Bstr xml;
  ASSERT_EQ(document->get_xml(xml.Receive()), S_OK);
  EXPECT_EQ(ZrBase::WideCharToUTF8(xml.View()), Describe(DetailedRecord(), 4));
}

}  // namespace
