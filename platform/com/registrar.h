// The registrar: runs a class's registry script against the registry store
// (ZrRegistry::CurrentStore()), to register or to unregister.
//
// A script is a list of root blocks, each a tree of keys:
//
//   HKCR
//   {
//     CubeServer.LYRCubeServer.1 = s 'LYRCubeServer Class'
//     {
//       CLSID = s '{55D6940A-B359-4297-B982-6802F5766EBD}'
//     }
//     NoRemove CLSID
//     {
//       ForceRemove {55D6940A-B359-4297-B982-6802F5766EBD} = s 'LYRCubeServer Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'both'
//         }
//       }
//     }
//   }
//
// Roots: HKCR, HKCU, HKLM, HKU (or their HKEY_ names). A key is a name, an
// optional default value ("= s 'text'" or "= d 123") and an optional block of
// sub-keys and named values ("val Name = ..."). Names are bare (letters,
// digits and . _ - { } and the like) or quoted 'like this'; in quoted texts ''
// stands for one quote. %NAME% is replaced by the replacement added for NAME
// (%% is one %). Flags before a key name:
//   ForceRemove  register: delete the key first; unregister: delete it whole.
//   NoRemove     unregister: keep the key (its sub-keys are still processed).
//   Delete       register: delete the key; unregister: nothing.
// Unregistering a plain key deletes the named values the script gives, then
// the key when nothing is left in it, so keys other classes share survive.
//
// The whole script is read before anything changes, and its changes are
// stored as one: a bad script or a failed write changes nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace ZrCOM {

class Registrar {
 public:
  void AddReplacement(std::u16string_view name, std::u16string value);

  // S_OK; E_INVALIDARG for a script that cannot be read (LastError says
  // where); REGDB_E_WRITEREGDB when the store cannot be read or written.
  HRESULT RegisterScript(std::u16string_view script);
  HRESULT UnregisterScript(std::u16string_view script);

  const std::u16string& LastError() const { return lastError_; }

 private:
  HRESULT Run(std::u16string_view script, bool registering);

  std::map<std::u16string, std::u16string> replacements_;  // by upper-case name
  std::u16string lastError_;
};

}  // namespace ZrCOM
