/*
 * Writes prompt answers, query statistics and cube tables as a plain run of stream items, and
 * reads them back. The stream carries no field names, so each reader must take the items in
 * exactly the order and types its writer used; change the two together. Lists go out as a count
 * followed by their items. Readers fill a local object and move it to the caller's only after the
 * last item has been read. Writers have no such step: after a failure, the items already written
 * stay in the stream.
 */
#include "host/stream_items.h"

#include <optional>
#include <vector>

namespace CubeHost {
namespace {

// Variant kinds the statistics carry.
HRESULT WriteVariant(ICLYRWriteBlockStream* stream, const VARIANT& value) {
  // The kind goes first because ReadVariant needs it to choose the matching read. It is therefore
  // already in the stream when an unsupported kind is refused below.
  if (HRESULT hr = stream->WriteUInt16(value.vt); FAILED(hr)) return hr;
  switch (value.vt) {
    case VT_EMPTY: return S_OK;
    case VT_I2: return stream->WriteInt16(value.iVal);
    case VT_I4: return stream->WriteInt(value.lVal);
    case VT_I8: return stream->WriteInt64(value.llVal);
    case VT_R8: return stream->WriteDouble(value.dblVal);
    case VT_BOOL: return stream->WriteBool(value.boolVal);
    case VT_DATE: return stream->WriteDateTime(value.date);
    case VT_BSTR: return stream->WriteString(value.bstrVal);
    default: return E_INVALIDARG;
  }
}

// Rebuilds a value from its kind and payload. When a payload read fails, the numeric cases still
// assign the zero they started with, so callers must use the value only on success; ReadProperties
// does so by dropping its local copy.
HRESULT ReadVariant(ICLYRReadBlockStream* stream, ZrCOM::Variant& value) {
  USHORT type = 0;
  if (HRESULT hr = stream->ReadUInt16(&type); FAILED(hr)) return hr;
  HRESULT hr = S_OK;
  switch (type) {
    case VT_EMPTY: value = ZrCOM::Variant(); break;
    case VT_I2: { SHORT v = 0; hr = stream->ReadInt16(&v); value = ZrCOM::Variant(int16_t{v}); break; }
    case VT_I4: { LONG v = 0; hr = stream->ReadInt(&v); value = ZrCOM::Variant(int32_t{v}); break; }
    case VT_I8: { LONGLONG v = 0; hr = stream->ReadInt64(&v); value = ZrCOM::Variant(int64_t{v}); break; }
    case VT_R8: { double v = 0; hr = stream->ReadDouble(&v); value = ZrCOM::Variant(v); break; }
    // Any nonzero value counts as true, not just VARIANT_TRUE.
    case VT_BOOL: { VARIANT_BOOL v = 0; hr = stream->ReadBool(&v); value = ZrCOM::Variant(v != VARIANT_FALSE); break; }
    case VT_DATE: { DATE v = 0; hr = stream->ReadDateTime(&v); value = ZrCOM::Variant::Date(v); break; }
    case VT_BSTR: {
      std::u16string text;
      hr = ReadText(stream, text);
      if (SUCCEEDED(hr)) value = ZrCOM::Variant(std::u16string_view(text));
      break;
    }
    default: return E_INVALIDARG;
  }
  return hr;
}

// Writes the count, then an id, a kind and a payload for each property, in ascending id order as
// the map keeps them. For example, id 4 holding the VT_I4 value 7 and id 9 holding VT_EMPTY give
// 2, 4, VT_I4, 7, 9, VT_EMPTY; an empty value has no payload.
HRESULT WriteProperties(ICLYRWriteBlockStream* stream, const std::map<LONG, ZrCOM::Variant>& properties) {
  if (HRESULT hr = stream->WriteInt(static_cast<LONG>(properties.size())); FAILED(hr)) return hr;
  for (const auto& [id, value] : properties) {
    if (HRESULT hr = stream->WriteInt(id); FAILED(hr)) return hr;
    if (HRESULT hr = WriteVariant(stream, value.Get()); FAILED(hr)) return hr;
  }
  return S_OK;
}

// A count read from a stream: never negative. The items behind it are read one
// by one, so a count larger than the stream fails at the stream's end.
HRESULT ReadCount(ICLYRReadBlockStream* stream, LONG& count) {
  if (HRESULT hr = stream->ReadInt(&count); FAILED(hr)) return hr;
  return count < 0 ? E_INVALIDARG : S_OK;
}

HRESULT ReadProperties(ICLYRReadBlockStream* stream, std::map<LONG, ZrCOM::Variant>& properties) {
  LONG count = 0;
  if (HRESULT hr = ReadCount(stream, count); FAILED(hr)) return hr;
  // The caller's map is replaced, not merged: a count of 0 leaves it empty.
  std::map<LONG, ZrCOM::Variant> read;
  for (LONG i = 0; i < count; ++i) {
    LONG id = 0;
    ZrCOM::Variant value;
    if (HRESULT hr = stream->ReadInt(&id); FAILED(hr)) return hr;
    if (HRESULT hr = ReadVariant(stream, value); FAILED(hr)) return hr;
    // If an id comes twice, the later value wins.
    read[id] = std::move(value);
  }
  properties = std::move(read);
  return S_OK;
}

}  // namespace

HRESULT WriteText(ICLYRWriteBlockStream* stream, std::u16string_view text) {
  // A null BSTR is the empty text: no copy to make.
  if (text.empty()) return stream->WriteString(nullptr);
  // The temporary BSTR must outlive the call; its destructor frees it after the stream has
  // returned.
  ZrCOM::Bstr value(text);
  return stream->WriteString(value.Get());
}

HRESULT ReadText(ICLYRReadBlockStream* stream, std::u16string& text) {
  ZrCOM::Bstr value;
  if (HRESULT hr = stream->ReadString(value.Receive()); FAILED(hr)) return hr;
  // A null BSTR reads as the empty text here, which matches the null that WriteText sends for one.
  text = value.ToU16String();
  return S_OK;
}

// Writes the count, then the prompt and value texts in turn, so n answers take 1 + 2n items.
HRESULT WritePromptAnswers(ICLYRWriteBlockStream* stream, const PromptAnswerList& answers) {
  if (stream == nullptr) return E_POINTER;
  if (HRESULT hr = stream->WriteInt(static_cast<LONG>(answers.size())); FAILED(hr)) return hr;
  for (const auto& [prompt, value] : answers) {
    if (HRESULT hr = WriteText(stream, prompt); FAILED(hr)) return hr;
    if (HRESULT hr = WriteText(stream, value); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ReadPromptAnswers(ICLYRReadBlockStream* stream, PromptAnswerList& answers) {
  if (stream == nullptr) return E_POINTER;
  LONG count = 0;
  if (HRESULT hr = ReadCount(stream, count); FAILED(hr)) return hr;
  PromptAnswerList read;
  for (LONG i = 0; i < count; ++i) {
    std::u16string prompt;
    std::u16string value;
    if (HRESULT hr = ReadText(stream, prompt); FAILED(hr)) return hr;
    if (HRESULT hr = ReadText(stream, value); FAILED(hr)) return hr;
    // Appending keeps the stream's order and any repeated prompt, unlike the property map, where a
    // repeated id overwrites.
    read.emplace_back(std::move(prompt), std::move(value));
  }
  answers = std::move(read);
  return S_OK;
}

// The layout is the properties, the counted names, the counted entries, then three numbers. Each
// entry is itself a counted property map, so an entry without properties still takes one item, its
// count of 0.
HRESULT WriteQueryStatistics(ICLYRWriteBlockStream* stream, const QueryStatisticsFields& statistics) {
  if (stream == nullptr) return E_POINTER;
  if (HRESULT hr = WriteProperties(stream, statistics.properties); FAILED(hr)) return hr;
  if (HRESULT hr = stream->WriteInt(static_cast<LONG>(statistics.names.size())); FAILED(hr)) return hr;
  for (const std::u16string& name : statistics.names) {
    if (HRESULT hr = WriteText(stream, name); FAILED(hr)) return hr;
  }
  if (HRESULT hr = stream->WriteInt(static_cast<LONG>(statistics.entries.size())); FAILED(hr)) return hr;
  for (const auto& entry : statistics.entries) {
    if (HRESULT hr = WriteProperties(stream, entry); FAILED(hr)) return hr;
  }
  if (HRESULT hr = stream->WriteInt(statistics.reportValue); FAILED(hr)) return hr;
  if (HRESULT hr = stream->WriteInt64(statistics.startValue); FAILED(hr)) return hr;
  return stream->WriteInt64(statistics.elapsedMilliseconds);
}

HRESULT ReadQueryStatistics(ICLYRReadBlockStream* stream, QueryStatisticsFields& statistics) {
  if (stream == nullptr) return E_POINTER;
  QueryStatisticsFields read;
  if (HRESULT hr = ReadProperties(stream, read.properties); FAILED(hr)) return hr;
  // One variable serves both lists: it holds the number of names first and is read again for the
  // entries once the names are done.
  LONG count = 0;
  if (HRESULT hr = ReadCount(stream, count); FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    std::u16string name;
    if (HRESULT hr = ReadText(stream, name); FAILED(hr)) return hr;
    read.names.push_back(std::move(name));
  }
  if (HRESULT hr = ReadCount(stream, count); FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    std::map<LONG, ZrCOM::Variant> entry;
    if (HRESULT hr = ReadProperties(stream, entry); FAILED(hr)) return hr;
    read.entries.push_back(std::move(entry));
  }
  if (HRESULT hr = stream->ReadInt(&read.reportValue); FAILED(hr)) return hr;
  if (HRESULT hr = stream->ReadInt64(&read.startValue); FAILED(hr)) return hr;
  if (HRESULT hr = stream->ReadInt64(&read.elapsedMilliseconds); FAILED(hr)) return hr;
  // Nothing can fail from here on, so the caller's fields change all at once or not at all.
  statistics = std::move(read);
  return S_OK;
}

HRESULT WriteCubeTable(ICLYRWriteBlockStream* stream, const CubeTable* table) {
  if (stream == nullptr) return E_POINTER;
  // The flag lets the reader tell no table from a table; without one it is the only item written.
  if (HRESULT hr = stream->WriteBool(table != nullptr ? VARIANT_TRUE : VARIANT_FALSE); FAILED(hr)) return hr;
  if (table == nullptr) return S_OK;
  // The span is optional so that it can be ended before the stream is called: the work clock then
  // covers the encoding but not the time the stream takes.
  std::optional<TableWorkClock::Span> encoding(std::in_place);
  std::vector<uint8_t> bytes = table->Encode();
  // WriteBinary takes its size as a ULONG; a larger size would be cut by the cast, so anything
  // above 4294967295 bytes is refused.
  if (bytes.size() > 0xFFFFFFFFu) return E_INVALIDARG;
  encoding.reset();
  const HRESULT hr = stream->WriteBinary(bytes.data(), static_cast<ULONG>(bytes.size()));
  const TableWorkClock::Span freeing;
  // Swapping with an empty temporary frees the buffer now, inside the span. Left to the end of the
  // function, the buffer would be freed after the span, since locals are destroyed in reverse
  // order of declaration.
  std::vector<uint8_t>().swap(bytes);
  return hr;
}

HRESULT ReadCubeTable(ICLYRReadBlockStream* stream, std::shared_ptr<const CubeTable>& table) {
  if (stream == nullptr) return E_POINTER;
  VARIANT_BOOL present = VARIANT_FALSE;
  if (HRESULT hr = stream->ReadBool(&present); FAILED(hr)) return hr;
  if (present == VARIANT_FALSE) {
    // No table is a successful read, and it clears whatever table the caller held.
    table.reset();
    return S_OK;
  }
  ULONG size = 0;
  if (HRESULT hr = stream->GetBinarySize(&size); FAILED(hr)) return hr;
  std::optional<TableWorkClock::Span> making(std::in_place);
  // The buffer is allocated and zero-filled at the size the stream reports, and that work is
  // timed. The span ends before ReadBinary so that the stream's own time stays out.
  std::vector<uint8_t> bytes(size);
  making.reset();
  const HRESULT read = stream->ReadBinary(bytes.data(), size);
  const TableWorkClock::Span decoding;
  if (FAILED(read)) return read;
  // Decoding fills a new object, so a refused block leaves the caller's table alone, and others
  // who share the old table never see it change. The error text is dropped; the caller gets only
  // E_INVALIDARG.
  auto decoded = std::make_shared<CubeTable>();
  std::string error;
  if (!CubeTable::Decode(bytes, *decoded, error)) return E_INVALIDARG;
  // The bytes are freed while the decoding span still runs, so their release is timed too.
  std::vector<uint8_t>().swap(bytes);
  table = std::move(decoded);
  return S_OK;
}

}  // namespace CubeHost
