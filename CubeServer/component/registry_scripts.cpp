/*
 * Makes each class's registration script by filling one shared pattern with its ProgID, class id
 * and name, and keeps the results as static strings. An unknown id gives empty text from both
 * look-ups.
 */
#include "CubeServer/component/registry_scripts.h"

#include <string>

#include "platform/base/message.h"

namespace ModuleResource {

namespace {

// Both classes register the same three keys: the ProgID, the
// version-independent ProgID and the class key under CLSID.
// %1 version-independent ProgID, %2 class id, %3 class name.
constexpr std::u16string_view kClassScriptPattern = uR"(HKCR
{
  %1.1 = s '%3'
  {
    CLSID = s '%2'
  }
  %1 = s '%3'
  {
    CLSID = s '%2'
  }
  NoRemove CLSID
  {
    ForceRemove %2 = s '%3'
    {
      ProgID = s '%1.1'
      VersionIndependentProgID = s '%1'
      InprocServer32 = s '%%MODULE%%'
      {
        val ThreadingModel = s 'both'
      }
    }
  }
}
)";

// The ProgID comes without a version: CubeServer.LYRCubeServer yields the key
// CubeServer.LYRCubeServer.1 through %1.1 and is used unchanged for the version-independent key.
std::u16string ClassScript(std::u16string progId, std::u16string clsid, uint32_t classNameId) {
  return ZrBase::FormatPlaceholders(kClassScriptPattern,
                                    {std::move(progId), std::move(clsid), std::u16string(LoadString(classNameId))});
}

}  // namespace

std::u16string_view LoadString(uint32_t id) {
  switch (id) {
    case kProjectName:
      return u"CubeServer";
    case kCubeServerClassName:
      return u"LYRCubeServer Class";
    case kCubeNetServerClassName:
      return u"LYRCubeNetServer Class";
    default:
      return {};
  }
}

const std::u16string& GetRegistryScript(uint32_t id) {
  // The first call builds both scripts, whichever id it asks for. They must stay static, as the
  // object map keeps raw pointers into them.
  static const std::u16string cubeServer =
      ClassScript(u"CubeServer.LYRCubeServer", u"{55D6940A-B359-4297-B982-6802F5766EBD}", kCubeServerClassName);
  static const std::u16string cubeNetServer =
      ClassScript(u"Test.LYRCubeNetServer", u"{4E61AC19-6461-458E-9598-AC5DAAC5F675}", kCubeNetServerClassName);
  // Gives an unknown id something lasting to refer to, since the function returns a reference.
  static const std::u16string none;
  if (id == kCubeServerScript) return cubeServer;
  if (id == kCubeNetServerScript) return cubeNetServer;
  return none;
}

}  // namespace ModuleResource
