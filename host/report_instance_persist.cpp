// The persist interface of ReportInstance: its state, prompt answers,
// statistics and cube data into a COM write block stream and back.
//
// Layout, one block each, in this order:
//   0x4801 state: format version, definition id and version, cube instance
//          id, linked cube instance id, linked data version id, execution
//          type, report flags, cube status code, flag word, publish flags,
//          cube option flags, locale id, cube time, the user (id, owner name,
//          display name, locale), the connection ids (count, ids);
//   0x4802 prompt answers;
//   0x4803 statistics: present (bool), then the statistics;
//   0x4804 cube data: present (bool), the encoded table, the index bytes.
// A header-only save writes the data block with "present" false. A load reads
// everything first and changes the instance only when all of it was read.
#include "host/host_answers.h"
#include "host/query_statistics.h"
#include "host/report_definition.h"
#include "host/report_instance.h"
#include "host/stream_items.h"
#include "host/user_session.h"

namespace CubeHost {

namespace {

// Each id is compared on load with the next header found in the stream, so these values and the
// order of the blocks are both part of the stored format.
constexpr USHORT kStateBlock = 0x4801;
constexpr USHORT kAnswersBlock = 0x4802;
constexpr USHORT kStatisticsBlock = 0x4803;
constexpr USHORT kDataBlock = 0x4804;
// ReadState accepts exactly this number. Raising it makes every stream saved with the old one fail
// with E_INVALIDARG, unless ReadState learns to read both.
constexpr LONG kFormatVersion = 1;

// What a load reads before it applies anything.
struct PersistedState {
  GUID definitionId{};
  GUID definitionVersion{};
  GUID cubeInstanceId{};
  GUID linkedCubeInstanceId{};
  GUID linkedDataVersionId{};
  LONG executionType = 0;
  LONG reportFlags = 0;
  LONG cubeStatusCode = 0;
  LONG flagWord = 0;
  LONG publishFlags = 0;
  LONG cubeOptionFlags = 0;
  LONG localeId = 0;
  DATE cubeTime = 0.0;
  UserSessionFields user;
  std::vector<GUID> connectionIds;
  PromptAnswerList answers;
  bool hasStatistics = false;
  QueryStatisticsFields statistics;
  bool hasData = false;
  // Shared and const, so Save can take the pointer under the instance's lock and encode the table
  // after releasing it.
  std::shared_ptr<const CubeTable> table;
  uint64_t indexBytes = 0;
};

// Runs `body` between the block's header and its end.
template <class Body>
HRESULT WriteBlock(ICLYRWriteBlockStream* stream, USHORT id, Body body) {
  // When `body` fails, its code is returned and EndBlock is not called, so the block stays
  // unfinished and the caller has to give up the stream.
  if (HRESULT hr = stream->BeginBlock(id); FAILED(hr)) return hr;
  if (HRESULT hr = body(); FAILED(hr)) return hr;
  return stream->EndBlock();
}

// Counterpart of WriteBlock. It does not search for a block: the next header must carry `id`, so
// blocks that are missing or out of order end the load with E_INVALIDARG.
template <class Body>
HRESULT ReadBlock(ICLYRReadBlockStream* stream, USHORT id, Body body) {
  USHORT found = 0;
  if (HRESULT hr = stream->ReadBlockHeader(&found); FAILED(hr)) return hr;
  if (found != id) return E_INVALIDARG;
  if (HRESULT hr = body(); FAILED(hr)) return hr;
  return stream->EndBlock();
}

// Fields are written without names or tags; only their position tells them apart. Any change here
// needs the same change in ReadState, in the same place.
HRESULT WriteState(ICLYRWriteBlockStream* s, const PersistedState& state) {
  // The array order is the stored order: five GUIDs, then the seven integers below. Swapping two
  // entries of one array would still load without an error, but into the wrong fields.
  const GUID* ids[] = {&state.definitionId, &state.definitionVersion, &state.cubeInstanceId,
                       &state.linkedCubeInstanceId, &state.linkedDataVersionId};
  const LONG numbers[] = {state.executionType, state.reportFlags,     state.cubeStatusCode, state.flagWord,
                          state.publishFlags,  state.cubeOptionFlags, state.localeId};
  if (HRESULT hr = s->WriteInt(kFormatVersion); FAILED(hr)) return hr;
  for (const GUID* id : ids) {
    if (HRESULT hr = s->WriteGUID(id); FAILED(hr)) return hr;
  }
  for (LONG number : numbers) {
    if (HRESULT hr = s->WriteInt(number); FAILED(hr)) return hr;
  }
  if (HRESULT hr = s->WriteDateTime(state.cubeTime); FAILED(hr)) return hr;
  if (HRESULT hr = s->WriteGUID(&state.user.userId); FAILED(hr)) return hr;
  if (HRESULT hr = WriteText(s, state.user.ownerName); FAILED(hr)) return hr;
  if (HRESULT hr = WriteText(s, state.user.displayName); FAILED(hr)) return hr;
  if (HRESULT hr = s->WriteInt(state.user.locale); FAILED(hr)) return hr;
  if (HRESULT hr = s->WriteInt(static_cast<LONG>(state.connectionIds.size())); FAILED(hr)) return hr;
  for (const GUID& id : state.connectionIds) {
    if (HRESULT hr = s->WriteGUID(&id); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ReadState(ICLYRReadBlockStream* s, PersistedState& state) {
  LONG version = 0;
  if (HRESULT hr = s->ReadInt(&version); FAILED(hr)) return hr;
  if (version != kFormatVersion) return E_INVALIDARG;
  // These point into `state` and repeat the order of the arrays in WriteState, so the loops below
  // fill the fields in place.
  GUID* ids[] = {&state.definitionId, &state.definitionVersion, &state.cubeInstanceId, &state.linkedCubeInstanceId,
                 &state.linkedDataVersionId};
  LONG* numbers[] = {&state.executionType, &state.reportFlags,     &state.cubeStatusCode, &state.flagWord,
                     &state.publishFlags,  &state.cubeOptionFlags, &state.localeId};
  for (GUID* id : ids) {
    if (HRESULT hr = s->ReadGUID(id); FAILED(hr)) return hr;
  }
  for (LONG* number : numbers) {
    if (HRESULT hr = s->ReadInt(number); FAILED(hr)) return hr;
  }
  if (HRESULT hr = s->ReadDateTime(&state.cubeTime); FAILED(hr)) return hr;
  if (HRESULT hr = s->ReadGUID(&state.user.userId); FAILED(hr)) return hr;
  if (HRESULT hr = ReadText(s, state.user.ownerName); FAILED(hr)) return hr;
  if (HRESULT hr = ReadText(s, state.user.displayName); FAILED(hr)) return hr;
  if (HRESULT hr = s->ReadInt(&state.user.locale); FAILED(hr)) return hr;
  LONG count = 0;
  if (HRESULT hr = s->ReadInt(&count); FAILED(hr)) return hr;
  // A negative count is refused; zero is valid and leaves the list empty.
  if (count < 0) return E_INVALIDARG;
  // The list grows only as ids are really read. A count larger than the stream can serve ends at
  // the first failed read instead of reserving memory for it up front.
  for (LONG i = 0; i < count; ++i) {
    GUID id{};
    if (HRESULT hr = s->ReadGUID(&id); FAILED(hr)) return hr;
    state.connectionIds.push_back(id);
  }
  return S_OK;
}

}  // namespace

// Works in two phases: copy the members into a local PersistedState, then write the four blocks
// from that copy. The first failing write stops the rest and its code is returned.
HRESULT ReportInstance::Save(ICLYRWriteBlockStream* stream, LONG flags, LONG extraFlags, LONG reserved,
                             IUnknown* saveObject) {
  HostCallOutcome call =
      calls_->Enter<ICLYRReportInstancePersist, 5>(HostArgs(stream, flags, extraFlags, reserved, saveObject));
  if (call.Fails()) return call.code;
  if (stream == nullptr) return E_POINTER;

  PersistedState state;
  {
    // Held only while copying, so the stream calls below run without the instance's lock.
    std::lock_guard lock(mutex_);
    // Without a definition both ids stay GUID_NULL, which Load takes to mean that there is nothing
    // to look up.
    if (definition_) {
      state.definitionId = definition_->ObjectId();
      state.definitionVersion = definition_->VersionId();
    }
    state.cubeInstanceId = cubeInstanceId_;
    state.linkedCubeInstanceId = linkedCubeInstanceId_;
    state.linkedDataVersionId = linkedDataVersionId_;
    state.executionType = spec_.executionType;
    state.reportFlags = spec_.reportFlags;
    state.cubeStatusCode = spec_.cubeStatusCode;
    state.flagWord = spec_.flagWord;
    state.publishFlags = spec_.publishFlags;
    state.cubeOptionFlags = spec_.cubeOptionFlags;
    state.localeId = spec_.localeId;
    state.cubeTime = spec_.cubeTime;
    state.user = session_->Fields();
    state.connectionIds = spec_.connectionIds;
    state.hasStatistics = static_cast<bool>(statistics_);
    if (statistics_) state.statistics = statistics_->Fields();
    // The header-only bit is taken from `extraFlags`, not from `flags`.
    state.hasData = (extraFlags & PersistFlag::kHeaderOnly) == 0;
    // Copying the pointer keeps this table alive for the writing below, even if a Load replaces
    // table_ meanwhile.
    state.table = table_;
    state.indexBytes = indexBytes_;
  }
  state.answers = answers_->Answers();

  HRESULT hr = WriteBlock(stream, kStateBlock, [&] { return WriteState(stream, state); });
  if (SUCCEEDED(hr)) hr = WriteBlock(stream, kAnswersBlock, [&] { return WritePromptAnswers(stream, state.answers); });
  if (SUCCEEDED(hr)) {
    hr = WriteBlock(stream, kStatisticsBlock, [&] {
      HRESULT written = stream->WriteBool(state.hasStatistics ? VARIANT_TRUE : VARIANT_FALSE);
      // Stops here both on a failed write and when there are no statistics. In the second case
      // `written` is a success code and the block holds just the bool.
      return FAILED(written) || !state.hasStatistics ? written : WriteQueryStatistics(stream, state.statistics);
    });
  }
  if (SUCCEEDED(hr)) {
    hr = WriteBlock(stream, kDataBlock, [&] {
      // A null table is passed for a header-only save and also when the instance has no table. The
      // index bytes follow in either case, because a full Load reads them whether or not a table
      // came.
      HRESULT written = WriteCubeTable(stream, state.hasData ? state.table.get() : nullptr);
      return FAILED(written) ? written : stream->WriteUInt64(state.hasData ? state.indexBytes : 0);
    });
  }
  return FAILED(hr) ? hr : call.Answer(S_OK);
}

// Reads the blocks into a local PersistedState, builds the objects that depend on it, and then
// assigns the members under the lock in one go.
HRESULT ReportInstance::Load(ICLYRReadBlockStream* stream, ICLYRObjectSource* source, LONG flags) {
  HostCallOutcome call = calls_->Enter<ICLYRReportInstancePersist, 4>(HostArgs(stream, source, flags));
  if (call.Fails()) return call.code;
  if (stream == nullptr) return E_POINTER;
  const bool partial = (flags & PersistFlag::kPartialLoad) != 0;

  PersistedState state;
  HRESULT hr = ReadBlock(stream, kStateBlock, [&] { return ReadState(stream, state); });
  if (SUCCEEDED(hr)) hr = ReadBlock(stream, kAnswersBlock, [&] { return ReadPromptAnswers(stream, state.answers); });
  if (SUCCEEDED(hr)) {
    hr = ReadBlock(stream, kStatisticsBlock, [&] {
      VARIANT_BOOL present = VARIANT_FALSE;
      HRESULT read = stream->ReadBool(&present);
      state.hasStatistics = present != VARIANT_FALSE;
      return FAILED(read) || !state.hasStatistics ? read : ReadQueryStatistics(stream, state.statistics);
    });
  }
  if (SUCCEEDED(hr)) {
    // A partial load leaves the data unread (the block's end skips it).
    hr = ReadBlock(stream, kDataBlock, [&] {
      if (partial) return S_OK;
      HRESULT read = ReadCubeTable(stream, state.table);
      ULONGLONG indexBytes = 0;
      // Read even when no table was stored, to match what Save writes.
      if (SUCCEEDED(read)) read = stream->ReadUInt64(&indexBytes);
      state.hasData = state.table != nullptr;
      state.indexBytes = indexBytes;
      return read;
    });
  }
  if (FAILED(hr)) return hr;

  // state_ is a weak pointer. If the host is gone, no lookup takes place and the load goes on
  // without a definition.
  auto host = state_.lock();
  ZrCOM::ComPtr<ReportDefinition> definition =
      host && state.definitionId != GUID_NULL ? host->FindDefinition(state.definitionId) : nullptr;
  // The session and statistics objects are made before mutex_ is taken, so the lock covers little
  // more than assignments.
  auto session = MakeHostObject<UserSession>(calls_, state.user);
  ZrCOM::ComPtr<QueryStatistics> statistics;
  if (state.hasStatistics) statistics = MakeHostObject<QueryStatistics>(calls_, std::move(state.statistics));
  answers_->SetAnswers(std::move(state.answers));

  std::lock_guard lock(mutex_);
  // An id that is null or unknown to the host leaves the current definition in place.
  if (definition) definition_ = definition;
  cubeInstanceId_ = state.cubeInstanceId;
  linkedCubeInstanceId_ = state.linkedCubeInstanceId;
  linkedDataVersionId_ = state.linkedDataVersionId;
  spec_.executionType = state.executionType;
  spec_.reportFlags = state.reportFlags;
  spec_.cubeStatusCode = state.cubeStatusCode;
  spec_.flagWord = state.flagWord;
  spec_.publishFlags = state.publishFlags;
  spec_.cubeOptionFlags = state.cubeOptionFlags;
  spec_.localeId = state.localeId;
  spec_.cubeTime = state.cubeTime;
  spec_.connectionIds = std::move(state.connectionIds);
  session_ = session;
  // Assigned even when null: unlike the definition, statistics the instance had are dropped if the
  // stream holds none.
  statistics_ = statistics;
  // After a partial load the instance keeps its earlier table and index bytes. A full load of a
  // stream without a table clears table_.
  if (!partial) {
    table_ = std::move(state.table);
    indexBytes_ = state.indexBytes;
    // Runs with mutex_ held and after the new table is in place, since it has to count that one.
    CountTableInCubeObjects();
  }
  return call.Answer(S_OK);
}

}  // namespace CubeHost
