// The bytes of a cube file: a large cube written to its file is byte for byte
// the block stream the same save gives in memory, and its whole-stream
// encrypted file is the container over exactly those bytes, so the way the
// file is written never shows in what it holds.
#include <gtest/gtest.h>

#include "CubeServer/include/host/report_instance_persist.h"
#include "platform/encryption/aes_container.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/stream_factory.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;

// What the job saves, as WriteCubeFile asks for it, into a memory stream.
std::string SavedInMemory(CubeHost::ReportInstance* job) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr, ZrSerialization::kStreamFormat);
  stream->WriteVersion("1.0");
  ZrCOM::ComPtr<ICLYRWriteBlockStream> adapter;
  EXPECT_EQ(ZrCOMSerialization::CreateWriteBlockStreamInstance(adapter.Receive()), S_OK);
  adapter->Attach(stream.get());
  ZrCOM::ComPtr<ICLYRReportInstancePersist> persist;
  EXPECT_EQ(ZrCOM::ComPtr<ICLYRReportInstance>(job).As(&persist), S_OK);
  EXPECT_EQ(persist->Save(adapter.Get(), PersistFlag::kSaveFlags, PersistFlag::kSaveExtra, 0, nullptr), S_OK);
  ZrSerialization::WriteBlockStream* back = nullptr;
  adapter->Detach(&back);
  const ZrDataType::Binary bytes = stream->TakeContent();
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

TEST(CubeFileBytes, TheFileHoldsTheStreamOfTheSaveAndTheEncryptedFileTheContainerOverIt) {
  Environment env;
  // Some megabytes of table: its buffer is larger than a file chunk.
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env.Job(200000, 3);
  const std::string expected = SavedInMemory(job.Get());
  ASSERT_GT(expected.size(), 4u << 20);

  env.FiledCube(CubeId(1), job.Get(), -3);
  EXPECT_TRUE(env.ReadNative(env.NativeOf(GetCubeFileName(env.Folder(), CubeId(1)))) == expected);

  env.FiledCube(CubeId(2), job.Get(), 2);
  const std::string sealed = env.ReadNative(env.NativeOf(GetCubeFileName(env.Folder(), CubeId(2))));
  namespace box = ZrEncryptor::container;
  ASSERT_EQ(sealed.size(), expected.size() + box::kOverhead);
  EXPECT_EQ(sealed.substr(0, 8), std::string("ZRAE\x01\x00\x00\x00", 8));
  ZrDataType::Binary bytes;
  bytes.Append(sealed.data(), sealed.size());
  ZrCOM::ComPtr<KeyManager::KeyManager> keyManager;
  ASSERT_EQ(ModuleGlobalsHolder::Get()->GetKeyManager(keyManager.Receive()), S_OK);
  std::unique_ptr<ZrSerialization::ReadBlockStream> opened;
  ASSERT_EQ(ZrCOMShared::DecryptStream(keyManager.Get(), 0, nullptr, std::move(bytes), &opened), S_OK);
  std::string plain;
  for (const auto& buffer : opened->GetContentCollection()) {
    plain.append(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
  }
  EXPECT_TRUE(plain == expected);
}

}  // namespace
