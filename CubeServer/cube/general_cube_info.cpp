/*
 * Holds six values in plain fields and moves them three ways: out through null-checked getters, in
 * through setters, and to and from a block stream. Save and Load form a pair: the stream carries
 * no field names or count, so both must name the fields in the same order. The folder is the one
 * value that owns memory.
 */
#include "CubeServer/cube/general_cube_info.h"

#include "platform/serialization/com_block_stream.h"

namespace ZrCOMShared {

namespace {

// The getters for numbers go through here, so a null `out` gives E_POINTER in one place.
HRESULT Give(LONG value, LONG* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace

HRESULT CLYRGeneralCubeInfo::Create(CComObject<CLYRGeneralCubeInfo>** created) {
  if (created == nullptr) return E_POINTER;
  // A CComObject starts with no references, so the AddRef below gives the caller the one it must
  // release.
  const HRESULT hr = CComObject<CLYRGeneralCubeInfo>::CreateInstance(created);
  if (FAILED(hr)) return E_OUTOFMEMORY;
  (*created)->AddRef();
  return S_OK;
}

HRESULT CLYRGeneralCubeInfo::get_MaxCubeCount(LONG* count) { return Give(maxCubeCount_, count); }
HRESULT CLYRGeneralCubeInfo::get_MaxCubeMemory(LONG* megabytes) { return Give(maxCubeMemoryMB_, megabytes); }
HRESULT CLYRGeneralCubeInfo::get_CubeCount(LONG* count) { return Give(cubeCount_, count); }
HRESULT CLYRGeneralCubeInfo::get_CubeMemoryUsage(LONG* megabytes) { return Give(cubeMemoryUsageMB_, megabytes); }
HRESULT CLYRGeneralCubeInfo::get_BucketExponent(LONG* exponent) { return Give(bucketExponent_, exponent); }

HRESULT CLYRGeneralCubeInfo::get_CubeDirectory(BSTR* folder) {
  if (folder == nullptr) return E_POINTER;
  return cubeDirectory_.CopyTo(folder);
}

HRESULT CLYRGeneralCubeInfo::SetCubeDirectory(BSTR folder) {
  if (folder == nullptr) {
    cubeDirectory_ = ZrCOM::Bstr();
    return S_OK;
  }
  // Allocating by stored length keeps embedded null characters. The old folder is replaced only
  // after the copy exists, so E_OUTOFMEMORY leaves it unchanged.
  BSTR copy = SysAllocStringLen(folder, SysStringLen(folder));
  if (copy == nullptr) return E_OUTOFMEMORY;
  cubeDirectory_ = ZrCOM::Bstr::Attach(copy);
  return S_OK;
}

HRESULT CLYRGeneralCubeInfo::Save(ICLYRWriteBlockStream* stream) {
  if (stream == nullptr) return E_POINTER;
  // The first failure ends the chain, leaving the stream with the fields written so far.
  HRESULT hr = stream->WriteInt(maxCubeCount_);
  if (SUCCEEDED(hr)) hr = stream->WriteInt(maxCubeMemoryMB_);
  if (SUCCEEDED(hr)) hr = stream->WriteInt(cubeCount_);
  if (SUCCEEDED(hr)) hr = stream->WriteInt(cubeMemoryUsageMB_);
  if (SUCCEEDED(hr)) hr = stream->WriteString(cubeDirectory_.Get());
  if (SUCCEEDED(hr)) hr = stream->WriteInt(bucketExponent_);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CLYRGeneralCubeInfo::Load(ICLYRReadBlockStream* stream) {
  if (stream == nullptr) return E_POINTER;
  // Values go straight into the fields, so a failure midway leaves the earlier ones already
  // replaced.
  HRESULT hr = stream->ReadInt(&maxCubeCount_);
  if (SUCCEEDED(hr)) hr = stream->ReadInt(&maxCubeMemoryMB_);
  if (SUCCEEDED(hr)) hr = stream->ReadInt(&cubeCount_);
  if (SUCCEEDED(hr)) hr = stream->ReadInt(&cubeMemoryUsageMB_);
  if (SUCCEEDED(hr)) {
    // The old folder goes before the read, and the holder is left null, so
    // a failed read can never free it a second time.
    cubeDirectory_ = ZrCOM::Bstr();
    BSTR read = nullptr;
    hr = stream->ReadString(&read);
    if (SUCCEEDED(hr)) cubeDirectory_ = ZrCOM::Bstr::Attach(read);
  }
  if (SUCCEEDED(hr)) hr = stream->ReadInt(&bucketExponent_);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace ZrCOMShared
