// What the cube-server component and the module globals call on a project's
// cube manager, and the one factory through which the component creates it.
//
// The manager implements ICubeManager beside its admin interfaces; the
// component holds it by one reference (ZrCOM::ComPtr<ICubeManager>) from
// creation to Uninit, and the module globals' project table holds one more
// while the manager is registered for the server-wide memory account.
#pragma once

#include <functional>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct ICLYRCubeAdmin;
struct ICLYRHost;
struct ICLYRReportInstance;
struct ICLYRServerConfiguration;
struct ILYRCubeInfos;

// Modes of ICubeManager::CopyReportObjects.
namespace CopyReportObjectsMode {
inline constexpr LONG kReportObjects = 2;  // the report objects a refresh keeps
inline constexpr LONG kCubeObjects = 4;    // only the objects of type 23
}  // namespace CopyReportObjectsMode

struct ICubeManager : IUnknown {
  COM_INTERFACE_IID(ICubeManager, "8B2D4C71-5E0A-4F93-A1C6-37D9E0B25F48");

  // Start-up with the host object given to the component; any failure leaves
  // the manager not initialised (the component reports it as not initialised).
  virtual HRESULT Init(ICLYRHost* host) = 0;
  // Shut-down; safe after a failed Init and when called twice.
  virtual HRESULT Uninit() = 0;

  // The request road for a report instance that wants a cube (state 0x1004);
  // `jobId` may be null.
  virtual HRESULT ProcessCubeReport(ICLYRReportInstance* instance, LONG* jobId) = 0;
  // Publishing of an executed cube report (state 0x1005); bit 0 of
  // `publishOptions` suppresses the immediate persist and the backup request.
  virtual HRESULT UpdateCubeInst(ICLYRReportInstance* instance, LONG publishOptions) = 0;
  // Copies report objects from `source` into `target` (CopyReportObjectsMode;
  // modes below 2 do nothing).
  virtual HRESULT CopyReportObjects(ICLYRReportInstance* source, ICLYRReportInstance* target, LONG mode) = 0;

  // The manager's admin interface with one reference added.
  virtual HRESULT GetCubeAdmin(ICLYRCubeAdmin** admin) = 0;
  // Re-reads the run-time settings; `first` is handed on as the host gave it.
  virtual HRESULT RefreshSettings(IUnknown* first, ICLYRServerConfiguration* configuration) = 0;
  // The cube infos of every instance of a cube; `caller` is a session object
  // or a request context, handed on unchanged.
  virtual HRESULT GetCubeInfos(BSTR cubeId, IUnknown* caller, ILYRCubeInfos** infos) = 0;
  // The report instance holding a cube's data, counted as one more user of
  // that data (kind 10, +1): the caller gives that use back when done.
  virtual HRESULT GetCubeInstanceForSource(const GUID& cubeId, const GUID& dataVersionId,
                                           ICLYRReportInstance** instance, LONG retrieveOptions) = 0;

  // Server-wide memory account: frees at least `targetKB` if it can by
  // unloading cubes (none is spared); `freedKB` gets what was freed.
  virtual HRESULT FreeMemUsage(LONG targetKB, LONG* freedKB) = 0;
};

// Creates a manager (not yet initialised) with one reference for the caller.
// E_OUTOFMEMORY when it cannot be allocated; any other failure means that no
// manager is available to this module.
HRESULT CreateCubeManager(ICubeManager** manager);

// The factory CreateCubeManager runs. A build without a manager installs
// none, and CreateCubeManager answers E_NOTIMPL. Returns the factory it
// replaces; an empty function restores the built-in one.
using CubeManagerFactory = std::function<HRESULT(ICubeManager** manager)>;
CubeManagerFactory SetCubeManagerFactory(CubeManagerFactory factory);
