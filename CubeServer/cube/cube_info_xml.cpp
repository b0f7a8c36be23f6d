/*
 * Builds the XML elements for a cube-info record and its query statistics. Attributes go through a
 * writer that remembers its first failure, so long chains need one check at the end. The
 * statistics part adds two lists through a shared routine that creates the container and the item
 * elements and lets a callback fill each item. Elements are appended to the document before they
 * are filled, and nothing is removed on failure, so a failed call can leave a partly filled
 * element behind.
 */
#include "CubeServer/cube/cube_info_xml.h"

#include <string>

#include "CubeServer/cube/cube_info.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/guid_functions.h"
#include "CubeServer/include/host/query_statistics.h"
#include "platform/base/guid_text.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/comshared/condition_value_text.h"

using ZrCOM::ComPtr;
using ZrCOM::Variant;
using ZrCOMShared::CubeInfoRecord;

namespace {

// The mask clears the top four bits: 0x30000012 becomes 0x00000012.
constexpr uint32_t kStatusShown = 0x0FFFFFFFu;  // without the key-type bits
constexpr LONG kTableList = 36;
constexpr LONG kQueryPassList = 34;

// Sets attributes one after the other; after the first failure the rest are
// skipped and Result() keeps that failure.
class AttributeWriter {
 public:
  // The writer keeps a plain pointer without a reference, so the element must outlive it.
  explicit AttributeWriter(IXMLDOMElement* element) : element_(element) {}

  AttributeWriter& Value(std::u16string_view name, const VARIANT& value) {
    if (SUCCEEDED(hr_)) hr_ = ZrXml::SetAttribute(element_, name, value);
    return *this;
  }
  AttributeWriter& Text(std::u16string_view name, std::u16string_view text) {
    if (SUCCEEDED(hr_)) hr_ = ZrXml::SetTextAttribute(element_, name, text);
    return *this;
  }
  // The temporary Variant lives until the end of the full expression, so the value is still valid
  // while the attribute is set.
  AttributeWriter& Int32(std::u16string_view name, int32_t value) { return Value(name, Variant(value).Get()); }
  AttributeWriter& Int64(std::u16string_view name, int64_t value) { return Value(name, Variant(value).Get()); }
  AttributeWriter& Int16(std::u16string_view name, int16_t value) { return Value(name, Variant(value).Get()); }
  AttributeWriter& Date(std::u16string_view name, const ZrDataType::DateTime& date) {
    return Text(name, ZrCOMShared::FormatDateTimeText(date));
  }
  // A property of a statistics object or item, written as it is given.
  template <class Source>
  AttributeWriter& Property(std::u16string_view name, Source* source, LONG id) {
    // This test comes before GetProperty so that after an earlier failure the source is not asked
    // again and the first code is not overwritten.
    if (FAILED(hr_)) return *this;
    Variant value;
    hr_ = source->GetProperty(id, value.Receive());
    return SUCCEEDED(hr_) ? Value(name, value.Get()) : *this;
  }
  // A property holding a time as seconds since 1970 (64-bit), as a date.
  template <class Source>
  AttributeWriter& PropertyDate(std::u16string_view name, Source* source, LONG id) {
    if (FAILED(hr_)) return *this;
    Variant value;
    hr_ = source->GetProperty(id, value.Receive());
    // The conversion makes llVal the valid member of the variant, whichever convertible type the
    // source delivered; reading it without this step could pick up the wrong member. A value that
    // cannot be converted stops the chain with the conversion's code.
    if (SUCCEEDED(hr_)) hr_ = value.ChangeType(VT_I8);
    return SUCCEEDED(hr_) ? Date(name, ZrDataType::DateTime(value.Get().llVal, 0)) : *this;
  }

  HRESULT Result() const { return hr_; }

 private:
  IXMLDOMElement* element_;
  HRESULT hr_ = S_OK;
};

// Appends the element `name` to `parent` and gives its element interface.
HRESULT AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, std::u16string_view name,
                      ComPtr<IXMLDOMElement>& element) {
  ComPtr<IXMLDOMNode> child;
  HRESULT hr = AppendChildElement(document, parent, name, child.Receive());
  if (FAILED(hr)) return hr;
  // Success without a node is turned into a failure, so the interface request below does not work
  // on null.
  if (!child) return E_FAIL;
  return ZrXml::AsElement(child.Get(), element.Receive());
}

// "1033 1036 ": each id followed by one blank.
std::u16string LocaleList(const std::set<int32_t>& locales) {
  std::u16string text;
  // The set gives its ids in ascending order and without duplicates, so inserting 1036 and then
  // 1033 still gives "1033 1036 ".
  for (const int32_t locale : locales) {
    const std::string digits = std::to_string(locale);
    // The digits and a minus sign are ASCII, so copying each char into a char16_t gives the right
    // UTF-16 text.
    text.append(digits.begin(), digits.end());
    text.push_back(u' ');
  }
  return text;
}

// The container `listName` with "cn" and one `itemName` child per item of
// the list, each filled by `describe`(item element, item object, index).
template <class Describe>
HRESULT AppendList(IXMLDOMDocument* document, IXMLDOMElement* qstats, ICLYRQueryStatistics* statistics, LONG list,
                   std::u16string_view listName, std::u16string_view itemName, Describe describe) {
  ComPtr<IXMLDOMElement> container;
  HRESULT hr = AppendElement(document, qstats, listName, container);
  if (FAILED(hr)) return hr;
  SHORT count = 0;
  hr = statistics->GetListCount(list, &count);
  if (FAILED(hr)) return hr;
  // The count is written before the items. If a later item fails, "cn" can therefore be larger
  // than the number of children: with "cn" 3 and a failing GetListItem at index 1, two children
  // exist and the second has no attributes.
  hr = AttributeWriter(container.Get()).Int16(u"cn", count).Result();
  if (FAILED(hr)) return hr;
  // A count of zero or less leaves the container with "cn" and no children.
  for (SHORT index = 0; index < count; ++index) {
    ComPtr<IXMLDOMElement> element;
    hr = AppendElement(document, container.Get(), itemName, element);
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> item;
    hr = statistics->GetListItem(list, index, item.Receive());
    if (FAILED(hr)) return hr;
    // The callback's failure ends the whole list, so a callback has to return success for an item
    // it merely wants to leave undescribed.
    hr = describe(element.Get(), item.Get(), index);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT DescribeTable(IXMLDOMElement* element, IUnknown* item, SHORT) {
  ComPtr<ICLYRQueryStatisticsName> table;
  // Returning S_OK lets AppendList go on with the next table after an item that has no name to
  // offer.
  if (item == nullptr || FAILED(QueryInterfaceOf(item, table.Receive())) || !table) return S_OK;
  ZrCOM::Bstr name;
  HRESULT hr = table->GetName(name.Receive());
  if (FAILED(hr)) return hr;
  return AttributeWriter(element).Text(u"tbn", name.View()).Result();
}

HRESULT DescribeQueryPass(IXMLDOMElement* element, IUnknown* item, SHORT index) {
  AttributeWriter writer(element);
  // The list index starts at 0 and the written number at 1, so index 0 becomes "psn" 1. It is set
  // before the interface test so that a pass without details still carries its number.
  writer.Int32(u"psn", index + 1);
  ComPtr<ICLYRQueryStatisticsEntry> pass;
  // The writer's result is returned here, not S_OK, so a failure to set "psn" is still reported.
  if (item == nullptr || FAILED(QueryInterfaceOf(item, pass.Receive())) || !pass) return writer.Result();
  ICLYRQueryStatisticsEntry* source = pass.Get();
  return writer.Property(u"sqltp", source, 1)
      .PropertyDate(u"stt", source, 4)
      .PropertyDate(u"ft", source, 8)
      .Property(u"dur", source, 16)
      .Property(u"nrows", source, 17)
      .Property(u"ncols", source, 18)
      .Property(u"ptblcn", source, 32)
      .Property(u"qry", source, 2)
      .Result();
}

}  // namespace

HRESULT AppendQueryStatisticsXML(IXMLDOMDocument* document, IXMLDOMElement* cui, const CubeInfoRecord& record) {
  ICLYRQueryStatistics* statistics = record.queryStatistics.Get();
  if (statistics == nullptr) return S_OK;
  return GuardComEntry("AppendQueryStatisticsXML", [&] {
    ComPtr<IXMLDOMElement> qstats;
    HRESULT hr = AppendElement(document, cui, u"qstats", qstats);
    if (FAILED(hr)) return hr;
    // One chain covers all attributes of "qstats": if a property cannot be read, the later ones
    // are neither read nor written. The row and column counts at the end come from the record, not
    // from the statistics object.
    hr = AttributeWriter(qstats.Get())
             .Property(u"nptotal", statistics, 1)
             .Property(u"nsqlp", statistics, 16)
             .Property(u"naep", statistics, 18)
             .Property(u"sqldur", statistics, 17)
             .Property(u"aedur", statistics, 20)
             .Property(u"odur", statistics, 8)
             .PropertyDate(u"stt", statistics, 64)
             .PropertyDate(u"ft", statistics, 65)
             .Property(u"ntt", statistics, 32)
             .Property(u"emsg", statistics, 24)
             .Property(u"data_st", statistics, 40)
             .Int64(u"nrows", record.count1)
             .Int64(u"ncols", record.count2)
             .Result();
    if (FAILED(hr)) return hr;
    // The two lists are appended in turn, and a failure in the table list means that no "qps"
    // element is created.
    hr = AppendList(document, qstats.Get(), statistics, kTableList, u"atbls", u"atbl", DescribeTable);
    if (FAILED(hr)) return hr;
    return AppendList(document, qstats.Get(), statistics, kQueryPassList, u"qps", u"qp", DescribeQueryPass);
  });
}

HRESULT AppendCubeInfoXMLDescription(IXMLDOMDocument* document, IXMLDOMNode* parent, const CubeInfoRecord& record,
                                     std::u16string_view projectName, std::u16string_view projectGuidText,
                                     int32_t level) {
  return GuardComEntry("AppendCubeInfoXMLDescription", [&] {
    ComPtr<IXMLDOMElement> cui;
    HRESULT hr = AppendElement(document, parent, u"cui", cui);
    if (FAILED(hr)) return hr;

    AttributeWriter writer(cui.Get());
    // The same writer is used for all attributes of "cui", including those set under a condition
    // below, so a failure here makes the later writes do nothing.
    writer.Text(u"cname", record.name)
        .Int32(u"status", static_cast<int32_t>(record.status & kStatusShown))
        .Int32(u"sz", record.sizeKB)
        .Int32(u"hct", record.hitCount)
        .Int32(u"hhct", record.totalHitCount)
        .Text(u"cube_id", ZrBase::Guid2String(record.cubeInstanceId))
        .Date(u"ct", record.creationTime)
        .Date(u"utm", record.updateTime);
    if (record.totalHitCount != 0) writer.Date(u"htm", record.lastHitTime);
    writer.Text(u"pn", projectName)
        .Text(u"pgd", projectGuidText)
        .Text(u"cube_defn_id", ZrBase::Guid2String(record.definitionId))
        .Text(u"un", record.ownerName.View());
    // The test is for equality, so level 5 gives the short form just as level 3 does. An earlier
    // failure also returns here, before the detail fields are read.
    if (level != kCubeInfoDetailLevel || FAILED(writer.Result())) return writer.Result();

    writer.Int32(u"lujid", record.lastUpdateJobId).Text(u"fn", record.cubeFilePath).Int32(u"ovct", record.useCount);
    if (!IsNullGuid(record.ownerId)) writer.Text(u"user_id", ZrBase::Guid2String(record.ownerId));
    if (!record.localeIds.empty()) writer.Text(u"dl", LocaleList(record.localeIds));
    std::u16string text;
    record.user.get_DBLoginID(text);
    if (!text.empty()) writer.Text(u"dbloginid", text);
    record.user.get_DBConnectionID(text);
    if (!text.empty()) writer.Text(u"dbcid", text);
    if (record.promptDetails.Length() > 0) writer.Text(u"pa", record.promptDetails.View());
    record.user.get_WHLoginName(text);
    if (!text.empty()) writer.Text(u"wdbloginid", text);
    // Checking here reports a failed attribute to the caller and keeps "qstats" from being added
    // to an incomplete "cui".
    if (FAILED(writer.Result())) return writer.Result();

    AppendQueryStatisticsXML(document, cui.Get(), record);  // its failure leaves the description as it is
    return S_OK;
  });
}

HRESULT AppendCubeInfoXMLDescription(IXMLDOMDocument* document, IXMLDOMNode* parent, ZrCOMShared::CLYRCubeInfo& info,
                                     std::u16string_view projectName, std::u16string_view projectGuidText,
                                     int32_t level) {
  return AppendCubeInfoXMLDescription(document, parent, info.GetRecord(), projectName, projectGuidText, level);
}
