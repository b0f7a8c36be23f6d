// The interfaces of a collection of cube infos: the native ICLYRCubeInfos
// (positions as integers, the stream form) and the automation ILYRCubeInfos
// (positions as VARIANTs, an IEnumVARIANT enumerator). Positions are 1-based.
// Operations are declared in slot order; slots 0-2 are IUnknown's and, on
// the automation interface, slot 3 is the dispatch base's.
//
// An operation that both interfaces share has the same name and signature in
// both, so one implementation serves the two.
#pragma once

#include "CubeServer/include/cube_info_interfaces.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct ICLYRWriteBlockStream;
struct ICLYRReadBlockStream;

// Item and Remove of a position outside 1..count.
inline constexpr HRESULT CUBEINFOS_E_BADPOSITION = MakeHResult(0x800438F0u);

struct ICLYRCubeInfos : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeInfos, "761C2FBF-EC54-4200-A6EB-49F91A28E0F2");

  // Position 0 or count + 1 appends, 1..count inserts before that item. S_FALSE
  // (nothing changes) when the collection holds the item already.
  virtual HRESULT Add(ICLYRCubeInfo* item, LONG position) = 0;        // 3
  virtual HRESULT Clear() = 0;                                         // 4
  virtual HRESULT Count(LONG* count) = 0;                              // 5
  virtual HRESULT Item(LONG position, ICLYRCubeInfo** item) = 0;       // 6
  virtual HRESULT Remove(LONG position) = 0;                           // 7
  // The count, the version and each item's own save with that version.
  virtual HRESULT Save(ICLYRWriteBlockStream* stream, LONG version) = 0;  // 8
  // Replaces the contents with a saved collection of the same version.
  virtual HRESULT Load(ICLYRReadBlockStream* stream, LONG version) = 0;   // 9
};

struct ILYRCubeInfos : IDispatch {
  COM_INTERFACE_IID(ILYRCubeInfos, "FB97E742-BEEB-4534-8C07-64D8623016DC");

  // A new IEnumVARIANT over the collection, at its first item.
  virtual HRESULT _NewEnum(IUnknown** enumerator) = 0;                 // 4
  // The item is queried for ICLYRCubeInfo, then as the native Add.
  virtual HRESULT Add(IDispatch* item, LONG position) = 0;             // 5
  virtual HRESULT Clear() = 0;                                         // 6
  virtual HRESULT Count(LONG* count) = 0;                              // 7
  // The position must reduce to VT_I4; the item is handed out as ILYRCubeInfo.
  virtual HRESULT Item(VARIANT* position, IDispatch** item) = 0;       // 8
  virtual HRESULT Remove(VARIANT* position) = 0;                       // 9
};
