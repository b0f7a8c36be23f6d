// CLYRCubeInst: one cube of a project's pool. It is the cube-info record
// (CLYRCubeInfo) plus what a live cube needs: the report instance holding the
// cube's data while it is loaded, the report instance of a job publishing the
// next version, the folder of its files, whether it belongs to another node,
// and the store of its object files. Created as CComObject<CLYRCubeInst>.
//
// Locks. The object lock (505) guards every field. The persist lock (536,
// one per cube id, cube_inst_persist_lock.h) serialises writing and reading
// the cube's files and is always taken before the object lock, never while
// it is held. Operations release the object lock before they persist, call
// the manager or load the cube file, and take it again to apply the result;
// the status bits 0x80 (loading) and 0x100 (unloading) mark those stretches.
//
// Files: cube_inst.cpp (construction, holders, copies, the swap, accessors),
// cube_inst_gate.cpp (the reader gate), cube_inst_life_cycle.cpp (job set-up,
// processing, reset, activation, sizes, remote updates), cube_inst_load.cpp
// (load, unload, reading the cube info), cube_inst_definition.cpp (host
// reads about the definition), cube_file_*.cpp (the cube and cube-info
// files), cube_inst_objects.cpp (the ICLYRCubeInst slots), cube_publish*.cpp
// (publishing an executed report instance).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "CubeServer/cube/cube_file_replace.h"
#include "CubeServer/cube/cube_info.h"
#include "CubeServer/cube/cube_inst_report_holder.h"
#include "CubeServer/cube/cube_inst_status.h"
#include "CubeServer/cube/cube_object_store.h"
#include "CubeServer/include/cube_inst_interfaces.h"
#include "CubeServer/include/status_codes.h"
#include "platform/com/variant.h"
#include "platform/comshared/cache_user_struct.h"
#include "platform/synch/critical_section.h"

struct ICLYRClusterService;
struct ICLYRObjectSource;
struct ICLYRCubeManagerServices;
struct ICLYRReportInstance;

namespace ZrSerialization {
class ReadBlockStream;
}

// Load flags of CLYRCubeInst::Load and LoadCubeFile.
namespace CubeLoadFlag {
inline constexpr LONG kPartial = 0x80000;                // state only; the caller alone gets it
inline constexpr LONG kMultiSourceDefault = 0x1000000;  // multi-source wish when the tuning says nothing
}  // namespace CubeLoadFlag

class CLYRCubeInst : public ZrCOMShared::CLYRCubeInfo, public ICLYRCubeInst, private CubeObjectStoreOwner {
 public:
  using InterfaceMap = ZrCOMShared::CubeInfoInterfaceMap<ICLYRCubeInst>;

  CLYRCubeInst();
  ~CLYRCubeInst() override;

  // A new instance with one reference, or E_OUTOFMEMORY.
  static HRESULT Create(CComObject<CLYRCubeInst>** created);

  // IUnknown comes from the CComObject wrapper; named here so that a pointer
  // to the class can be counted without naming one of its interfaces.
  HRESULT QueryInterface(REFIID iid, void** object) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // ---- cube info overrides: the use count is refreshed first ----
  HRESULT get_UseCount(LONG* count) override;
  HRESULT Save(ICLYRWriteBlockStream* stream, LONG version) override;

  // ---- ICLYRCubeInst (cube_inst_objects.cpp) ----
  HRESULT OpenObjectForWrite(ICLYRReportInstance* token, const GUID* objectId, LONG version,
                             ObjectStreamHolder* holder) override;
  HRESULT OpenPublishingObjectForWrite(ICLYRReportInstance* token, const GUID* objectId, LONG version,
                                       ObjectStreamHolder* holder) override;
  HRESULT OpenObjectForRead(ICLYRReportInstance* token, const GUID* objectId, LONG highestVersion,
                            ObjectStreamHolder* holder, LONG* storedVersion) override;
  HRESULT OpenPublishingObjectForRead(ICLYRReportInstance* token, const GUID* objectId, LONG highestVersion,
                                      ObjectStreamHolder* holder, LONG* storedVersion) override;
  HRESULT CloseObject(IUnknown* stream) override;

  // ---- own table: the file steps a derived instance may replace ----
  // Whole-stream encryption of `plainPath` into `targetPath` through the
  // module's key manager; 0 or the encryption's code.
  virtual HRESULT EncryptFile(const std::u16string& plainPath, const std::u16string& targetPath);
  // A new temporary file name in the cube folder's "tmp" folder.
  virtual HRESULT MakeTempFileName(std::u16string& path);
  // Opens the cube file as a block stream, decrypting it into `tempPath`
  // when it is encrypted.
  virtual HRESULT OpenCubeFileForRead(const std::u16string& path, const std::u16string& tempPath, bool* encrypted,
                                      std::unique_ptr<ZrSerialization::ReadBlockStream>* stream);

  // ---- the reader gate (cube_inst_gate.cpp) ----
  // 0, KPL_CUBE_OFFLINE, KPL_CUBE_EXECUTING.
  HRESULT RecordHit();
  // 0 handed out (use counter of kind 10 raised), 1 not loaded, a gate code,
  // KPL_CUBEENTRY_NOT_FOUND when loaded without a report instance.
  HRESULT GetReportInstance(ICLYRReportInstance** reportInstance);
  // As GetReportInstance; 1 also when the cube had to be unloaded so that the
  // next page-in converts it.
  HRESULT RetrieveReportInstance(ICLYRObjectSource* objectSource, LONG keyType, std::string_view key,
                                 bool multiSourceDefault, ICLYRReportInstance** reportInstance, LONG* freedKB);

  // ---- life cycle (cube_inst_life_cycle.cpp) ----
  HRESULT InitForJob(const GUID& cubeId, ICLYRReportInstance* reportInstance, const std::set<int32_t>& localeIds,
                     const ZrCOMShared::CacheUserStruct& user, LONG locale);
  HRESULT InitFromCubeInfo(const GUID& cubeId, const std::u16string& folder, ICLYRCubeInfo* remote);
  HRESULT MarkProcessing(LONG jobId, LONG* currentJobId, LONG* sizeKB);
  HRESULT CancelProcessing();
  // 1 when a job was publishing without data ready, else 0.
  HRESULT Reset(LONG* sizeKB);
  // Reset for a deletion: from now on no persist writes the cube's files and
  // no load installs data in it. The caller holds the persist lock, so a
  // persist waiting for it finds the cube deleted.
  HRESULT ResetDeleted(LONG* sizeKB);
  // 0 (done or already active), 1 (being published).
  HRESULT Activate();
  HRESULT Deactivate(LONG* freedKB, LONG keyType, std::string_view key);
  // The cube's definition against the metadata: 0 (also when the metadata is
  // unreachable or answers no definition object), 1 while being published,
  // CubeDefinition::kDefinitionGone when its state says deleted, else the
  // failing call's code (see CubeDefinition::DefinitionIsGone).
  HRESULT CheckWithMD(ICLYRObjectSource* objectSource);
  HRESULT ChangeStatus(uint32_t set, uint32_t clear);
  HRESULT GetLocaleNames(std::u16string& names, LONG displayLocale);
  // `steady` (optional): true when a second call would find the same nothing
  // to do: the memory equals the recorded size within the bound and no other
  // use of the data is counted, or the cube holds no data and none is being
  // loaded. The data change again only when installed or handed out.
  HRESULT CheckIndexSize(LONG percent, LONG* deltaKB, bool apply, double factor, bool* steady = nullptr);
  HRESULT ApplyRemoteUpdate(ICLYRCubeInfo* remote, LONG* freedKB);
  // 0 added (or a zero delta), 1 not loaded.
  HRESULT AddSize(LONG deltaKB);

  // ---- load and unload (cube_inst_load.cpp) ----
  // (The cube info's own Load, from a COM stream, stays reachable.)
  using ZrCOMShared::CLYRCubeInfo::Load;
  HRESULT Unload(LONG* freedKB, LONG keyType, std::string_view key);
  HRESULT Load(ICLYRObjectSource* objectSource, LONG flags, ICLYRReportInstance** reportInstance,
               ICLYRCubeManagerServices* manager, bool allowSwap);
  HRESULT LoadCubeInfo(const std::u16string& folder);

  // ---- files (cube_file_*.cpp) ----
  // 0, 1 (a no-persist cube), 0x800645DD, stream or host codes. After a
  // cube file was written the listener (the cluster service, may be null)
  // broadcasts operation 5 (7 after a conversion) with the argument.
  HRESULT Persist(LONG keyType, std::string_view key, const GUID* listenerArgument, ICLYRClusterService* listener);
  // With `staged`, the finished file is left under its temporary name beside
  // `path` for the caller to rename (CubeFileReplace::StageTempFile: flushed,
  // or when small left for ReplaceFileContent to flush with the info file).
  HRESULT WriteCubeFile(ICLYRReportInstance* reportInstance, const std::u16string& path, LONG keyType,
                        std::string_view key, IUnknown* saveObject, LONG extraFlags,
                        CubeFileReplace::StagedFile* staged = nullptr);
  HRESULT LoadCubeFile(ICLYRObjectSource* objectSource, LONG flags, const std::u16string& path,
                       ICLYRReportInstance** reportInstance, bool checkFlag);
  HRESULT ReadCubeInfoFile(const std::u16string& path, bool headerOnly);

  // ---- export, import and header dumps (cube_export.cpp, cube_import.cpp) ----
  // Writes the cube's two files into `targetFolder`: the cube file plain from
  // memory, or copied unchanged from disk, and a plain info file beside it.
  HRESULT Export(const std::u16string& targetFolder, IUnknown* saveObject, LONG saveFlags);
  // Fills this fresh instance from an exported info file and brings the
  // exported cube file at `sourceCubeFile` into `cubeDirectory`. With a new
  // definition id the cube gets a new id and is rebound to that definition.
  // With `stagedCubeFile` the cube file is written under a temporary name
  // in the cube directory (returned there) for the caller to rename onto the
  // cube's file name once the cube is pooled, so that an import of a live
  // cube's id never touches that cube's file before then.
  HRESULT Import(const std::u16string& infoFilePath, const std::u16string& cubeDirectory,
                 const GUID* newDefinitionId, const GUID* newDefinitionVersionId, const std::u16string& newName,
                 ICLYRObjectSource* objectSource, const std::u16string& sourceCubeFile, BSTR ownerName,
                 const GUID* ownerId, IUnknown* caller, const GUID* additionalReportId,
                 std::u16string* stagedCubeFile = nullptr);
  // Writes the loaded cube's file into `targetFolder` with the save flags
  // and copies the cube's info file beside it.
  HRESULT DumpCubeHeader(const std::u16string& targetFolder, LONG saveFlags);
  HRESULT DumpCubeHeaderOnly(const std::u16string& targetFolder);

  // ---- remapping (cube_remap.cpp) ----
  // Remaps the cube's report instance to its changed definition (the two
  // remapping values are handed to the host), optionally saving the report
  // as a new definition version; the remapped instance goes to the caller.
  // The remap is kept: a loaded cube is marked for both files to be written,
  // an unloaded one gets its cube file rewritten at once.
  HRESULT RemapAttributes(const VARIANT* first, const VARIANT* second, IUnknown* context,
                          ICLYRObjectSource* objectSource, LONG keyType, std::string_view key, SHORT saveAs,
                          ICLYRReportInstance** reportInstance);

  // ---- publishing (cube_publish*.cpp) ----
  // Takes an executed report instance into this instance (a copy of the
  // pooled one); 0, any other value is a failure.
  HRESULT Publish(ICLYRReportInstance* reportInstance, const std::u16string& folder, LONG keyType,
                  std::string_view key, bool keepInMemory, LONG options, ICLYRObjectSource* objectSource,
                  LONG nameLocale, bool multiSourceDefault);
  // Fills a brand-new instance from a report instance (export of a report's cube).
  HRESULT InitDuplicate(ICLYRReportInstance* reportInstance, const std::u16string& folder);

  // ---- copies and the swap of a published copy (cube_inst.cpp) ----
  // The cube-info fields, the folder, the foreign flag and the previous job
  // id. Takes no lock: the caller holds what it needs.
  CLYRCubeInst& CopyFrom(const CLYRCubeInst& other);
  // Puts the data of a copy that publishing filled into this pooled instance,
  // which keeps its identity, and publishes the copy's staged objects.
  void ReplaceWith(CLYRCubeInst& copy);

  // ---- small accessors ----
  void SetID(const GUID& cubeId);
  void SetName(const std::u16string& name);
  bool IsForeign();
  void SetCubeDirectory(const std::u16string& folder);
  std::u16string GetCubeDirectory();
  uint32_t GetStatusWord();
  HRESULT SetPublishingReportInstance(ICLYRReportInstance* reportInstance);
  ICLYRReportInstance* GetPublishingReportInstanceRaw() const { return publishing_.Get(); }
  void ReleaseReportInstances();
  // The loaded report instance without a reference (for identity tests).
  ICLYRReportInstance* GetLoadedReportInstanceRaw() override { return loaded_.Get(); }
  void SetNoPersist(bool noPersist);
  bool IsNoPersist();
  LONG GetPreviousJobId();
  CubeObjectStore& GetObjectStore() { return *objectStore_; }
  // The persist lock of this cube's id, for callers that must hold it across
  // several steps (a persist of a copy and the swap).
  std::shared_ptr<ZrSynch::CriticalSection> GetPersistLock();
  // This instance's native interface (the identity handed to report instances).
  ICLYRCubeInst* AsCubeInst() { return static_cast<ICLYRCubeInst*>(this); }

 private:
  friend class CLYRReportInstanceHolderWithLock;

  // CubeObjectStoreOwner
  void GetObjectLocation(std::u16string& folder, GUID& cubeId) override;
  // Copies the id and folder where the object store reads them; called
  // whenever either changes (the store may not take the object lock).
  void RefreshObjectLocation();

  // Under the object lock: the use count from the loaded report instance.
  LONG RefreshUseCount();
  // Under the object lock: hands out the loaded report instance with its
  // use counter raised.
  HRESULT HandOutLoaded(ICLYRReportInstance** reportInstance);
  // The reader gate's two tests; 0 when a reader may go on.
  HRESULT GateCode() const;

  HRESULT ReadCubeInfoFileInto(const std::u16string& path, bool headerOnly, ZrCOMShared::CubeInfoRecord& record);
  // Writes the cube info as the info file at `infoPath`; a writer holding
  // that file raises `lockFailure` (a message key's code). With `alongside`
  // (a staged file in the same folder), that file is renamed into place
  // together with the info file.
  HRESULT WriteInfoFile(LONG keyType, std::string_view key, const std::u16string& infoPath,
                        HRESULT lockFailure = KPL_PERSIST_FILE_FAILED,
                        const CubeFileReplace::StagedFile* alongside = nullptr);

  CLYRReportInstanceHolderWithLock loaded_;
  CLYRReportInstanceHolderWithLock publishing_;
  std::u16string cubeFolder_;
  bool foreign_ = false;
  LONG previousJobId_ = -1;
  bool noPersist_ = false;
  bool deleted_ = false;  // set once by ResetDeleted, under the object lock
  std::unique_ptr<CubeObjectStore> objectStore_;

  // Where the object store finds the cube's object folders.
  std::unique_ptr<ZrSynch::CriticalSection> locationLock_;
  std::u16string locationFolder_;
  GUID locationId_{};
};
