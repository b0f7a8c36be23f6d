// Whole-stream encryption through the key manager, the key file rules, the
// container test, sealed temporary files and partial encryption.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "CubeServer/filesystem/file_factory.h"
#include "platform/encryption/hash.h"
#include "platform/encryption/key_manager.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/log/log_sink.h"
#include "tests/streams/stream_test_support.h"

namespace {

using namespace ZrSerialization;
using stream_test::Bytes;
using stream_test::ScratchFolder;

const std::string kSecret = "the cube's secret figures";  // must never be seen in stored bytes
// Printable text, so the partial encryption test can search the stored bytes for the key itself.
const std::string kPartialKey = "0123456789ABCDEF";

// The manager is reference counted and must be given back through Release, not delete. unique_ptr
// skips the deleter for null, so a failed creation can be wrapped as well.
struct KeyManagerReleaser {
  void operator()(KeyManager::KeyManager* manager) const { manager->Release(); }
};
using KeyManagerPtr = std::unique_ptr<KeyManager::KeyManager, KeyManagerReleaser>;

// Builds a repeatable 32-byte key. Seed 1 gives 1, 8, 15, 22 and so on; seeds 1 and 2 differ in
// every byte. The largest step is 31 * 7 = 217, so small seeds do not wrap past 255.
Bytes KeyBytes(uint8_t seed) {
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i * 7);
  return key;
}

void WriteKeyFile(const std::filesystem::path& path, const Bytes& bytes, mode_t mode) {
  stream_test::WriteFileBytes(path, bytes);
  // chmod sets the exact mode whatever the process's umask is. A failed ASSERT leaves only this
  // helper, not the test that called it.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The sample content for these tests: a version, then block 1000 with one text and one number.
// ExpectSecret reads the same sequence, so the two have to change together.
std::unique_ptr<WriteBlockStream> SecretStream() {
  auto stream = CreateSafeWriteBlockStream(nullptr, 1);
  stream->WriteVersion("1.0");
  stream->BeginBlock(1000);
  stream->WriteString(kSecret);
  stream->WriteInt32(1234);
  stream->EndBlock();
  return stream;
}

void ExpectSecret(ReadBlockStream& stream) {
  EXPECT_EQ(stream.ReadVersion(), "1.0");
  EXPECT_EQ(stream.ReadBlockHeader(), 1000);
  EXPECT_EQ(stream.ReadString(), kSecret);
  EXPECT_EQ(stream.ReadInt32(), 1234);
}

// Each test gets its own scratch folder and two managers with different keys: manager_ does the
// regular work and other_ plays the wrong key.
class StreamEncryption : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mode 0600 is required, since a key file that its group or others can read is refused.
    WriteKeyFile(folder_.Native("key"), KeyBytes(1), 0600);
    WriteKeyFile(folder_.Native("other.key"), KeyBytes(2), 0600);
    manager_ = Load("key");
    other_ = Load("other.key");
  }

  KeyManagerPtr Load(const std::string& name) {
    KeyManager::KeyManager* raw = nullptr;
    ZrBase::Message error;
    // A function that returns a value cannot use ASSERT, so a failed load is recorded here and the
    // test goes on with whatever raw holds, null unless a manager was created.
    EXPECT_EQ(KeyManager::KeyManager::CreateFromKeyFile(folder_.Native(name).string(), &raw, &error), S_OK)
        << error.GetFullTextUTF8();
    return KeyManagerPtr(raw);
  }

  // Encrypts a new SecretStream on each call, so two results with the same manager differ only
  // through the encryption itself.
  Bytes Encrypt(KeyManager::KeyManager* manager) {
    std::unique_ptr<WriteBlockStream> encrypted;
    auto plain = SecretStream();
    EXPECT_EQ(ZrCOMShared::EncryptStream(manager, 0, nullptr, plain.get(), &encrypted), S_OK);
    return stream_test::ToBytes(encrypted->TakeContent());
  }

  // A successful result also has its content checked, so a test that expects S_OK from here has
  // compared the decrypted items as well. The error text is copied out before that and is
  // optional.
  HRESULT Decrypt(KeyManager::KeyManager* manager, const Bytes& bytes, std::string* text = nullptr) {
    std::unique_ptr<ReadBlockStream> stream;
    ZrBase::Message error;
    const HRESULT hr = ZrCOMShared::DecryptStream(manager, 0, nullptr, stream_test::ToBinary(bytes), &stream, &error);
    if (text != nullptr) *text = error.GetFullTextUTF8();
    if (SUCCEEDED(hr)) ExpectSecret(*stream);
    return hr;
  }

  ScratchFolder folder_;
  KeyManagerPtr manager_;
  KeyManagerPtr other_;
};

// Exactly 32 bytes and no access for group or others are the conditions for a key file. Each
// refusal must also say what was found, such as the size 31 or the mode 0640.
TEST_F(StreamEncryption, KeyFileRules) {
  struct Case {
    const char* name;
    Bytes bytes;
    mode_t mode;
    const char* expected;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"owner read-write", KeyBytes(3), 0600, ""},
      {"owner read only", KeyBytes(3), 0400, ""},
      {"readable by the group", KeyBytes(3), 0640, "readable by its owner only (mode 0600); it has mode 0640"},
      {"readable by all", KeyBytes(3), 0644, "it has mode 0644"},
      {"31 bytes", Bytes(31, 1), 0600, "must hold exactly 32 bytes; it holds 31"},
      {"33 bytes", Bytes(33, 1), 0600, "it holds 33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteKeyFile(folder_.Native("case.key"), c.bytes, c.mode);
    KeyManager::KeyManager* raw = nullptr;
    ZrBase::Message error;
    const HRESULT hr = KeyManager::KeyManager::CreateFromKeyFile(folder_.Native("case.key").string(), &raw, &error);
    // Ownership is taken before any check, so an accepted manager is released at the end of the
    // round even when an expectation fails.
    KeyManagerPtr manager(raw);
    if (*c.expected == '\0') {
      EXPECT_EQ(hr, S_OK);
      EXPECT_NE(raw, nullptr);
    } else {
      // Any failure code will do here; it is the message that tells one refused case from another.
      EXPECT_LT(hr, 0);
      EXPECT_EQ(raw, nullptr);
      EXPECT_NE(error.GetFullTextUTF8().find(c.expected), std::string::npos) << error.GetFullTextUTF8();
    }
  }
  KeyManager::KeyManager* raw = nullptr;
  ZrBase::Message error;
  EXPECT_LT(KeyManager::KeyManager::CreateFromKeyFile(folder_.Native("missing").string(), &raw, &error), 0);
  EXPECT_NE(error.GetFullTextUTF8().find("cannot be opened"), std::string::npos) << error.GetFullTextUTF8();
  // The folder itself serves as a path that exists but is no regular file, which must be told
  // apart from a missing one.
  EXPECT_LT(KeyManager::KeyManager::CreateFromKeyFile(folder_.Root().string(), &raw, &error), 0);
  EXPECT_NE(error.GetFullTextUTF8().find("is not a regular file"), std::string::npos) << error.GetFullTextUTF8();

  ::unsetenv(KeyManager::kKeyFileVariable);
  // The variable is removed first, so a value inherited from the shell that runs the tests cannot
  // make this call succeed.
  EXPECT_LT(KeyManager::KeyManager::CreateFromEnvironment(&raw, &error), 0);
  EXPECT_NE(error.GetFullTextUTF8().find("CUBESERVER_KEY_FILE is not set"), std::string::npos);
  ::setenv(KeyManager::kKeyFileVariable, folder_.Native("key").c_str(), 1);
  EXPECT_EQ(KeyManager::KeyManager::CreateFromEnvironment(&raw, &error), S_OK);
  KeyManagerPtr fromEnvironment(raw);
  ::unsetenv(KeyManager::kKeyFileVariable);
  // The same key: what one encrypts the other decrypts.
  EXPECT_EQ(Decrypt(fromEnvironment.get(), Encrypt(manager_.get())), S_OK);
}

TEST_F(StreamEncryption, RoundTripThroughMemory) {
  const Bytes encrypted = Encrypt(manager_.get());
  EXPECT_FALSE(stream_test::Contains(encrypted, kSecret));
  EXPECT_TRUE(KeyManager::IsAESEncrypted(encrypted.data(), encrypted.size()));
  EXPECT_EQ(Decrypt(manager_.get(), encrypted), S_OK);
  // A fresh nonce each time: the same content never encrypts the same.
  EXPECT_NE(Encrypt(manager_.get()), encrypted);
}

TEST_F(StreamEncryption, WrongKeyOrChangedBytesFailAuthentication) {
  const Bytes good = Encrypt(manager_.get());
  // Works on a copy, so good stays usable for the other cases. XOR with 0x04 turns exactly one
  // bit, which guarantees a changed byte whatever it held.
  auto flip = [&](size_t at) {
    Bytes bytes = good;
    bytes[at] ^= 0x04;
    return bytes;
  };
  struct Case {
    const char* name;
    KeyManager::KeyManager* manager;
    Bytes bytes;
    HRESULT expected;
    const char* text;
  };
  // Offset 4 falls in the version, 7 in a reserved header byte, 10 in the nonce, and the last byte
  // in the tag. A changed reserved byte fails authentication, so the header is covered too, while
  // a changed version gets its own code. The 30-byte piece is below the 36 bytes of an empty
  // container and is therefore not taken for one at all.
  const std::vector<Case> cases = {
      {"wrong key", other_.get(), good, ZrCOMShared::kEncryptionAuthenticationFailed, "fails authentication"},
      {"flipped content byte", manager_.get(), flip(good.size() / 2), ZrCOMShared::kEncryptionAuthenticationFailed,
       "fails authentication"},
      {"flipped nonce byte", manager_.get(), flip(10), ZrCOMShared::kEncryptionAuthenticationFailed, "fails"},
      {"flipped tag byte", manager_.get(), flip(good.size() - 1), ZrCOMShared::kEncryptionAuthenticationFailed,
       "fails"},
      {"flipped reserved header byte", manager_.get(), flip(7), ZrCOMShared::kEncryptionAuthenticationFailed,
       "fails"},
      {"unknown container version", manager_.get(), flip(4), ZrCOMShared::kEncryptionUnknownContainer,
       "unknown version"},
      {"cut short", manager_.get(), Bytes(good.begin(), good.begin() + 30), ZrCOMShared::kEncryptionNotAContainer,
       "not an encrypted stream"},
      {"plain stream", manager_.get(), stream_test::ToBytes(SecretStream()->TakeContent()),
       ZrCOMShared::kEncryptionNotAContainer, "not an encrypted stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_EQ(Decrypt(c.manager, c.bytes, &text), c.expected);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
  // Bad arguments come back as codes, without an exception: null pointers as E_POINTER, and a
  // second argument of 1 instead of 0 as E_INVALIDARG.
  std::unique_ptr<ReadBlockStream> stream;
  EXPECT_EQ(ZrCOMShared::DecryptStream(nullptr, 0, nullptr, stream_test::ToBinary(good), &stream), E_POINTER);
  EXPECT_EQ(ZrCOMShared::DecryptStream(manager_.get(), 1, nullptr, stream_test::ToBinary(good), &stream), E_INVALIDARG);
  std::unique_ptr<WriteBlockStream> encrypted;
  // The temporary stream lives until the end of the full expression, so the raw pointer stays
  // valid throughout the call.
  EXPECT_EQ(ZrCOMShared::EncryptStream(nullptr, 0, nullptr, SecretStream().get(), &encrypted), E_POINTER);
  EXPECT_EQ(ZrCOMShared::EncryptStream(manager_.get(), 0, nullptr, nullptr, &encrypted), E_POINTER);
}

TEST_F(StreamEncryption, IsAESEncryptedOnBuffersAndFiles) {
  // Partial encryption hides the text but does not make the stream a container, so this one has to
  // be answered with false.
  auto partial = CreatePartialEncryptedSafeWriteBlockStream(nullptr, 1, ZrEncryptor::kEncryptionPartial, kPartialKey);
  partial->WriteString(kSecret);
  const Bytes encrypted = Encrypt(manager_.get());
  const std::vector<std::pair<Bytes, bool>> cases = {
      {encrypted, true},
      {stream_test::ToBytes(SecretStream()->TakeContent()), false},
      {stream_test::ToBytes(partial->TakeContent()), false},
      {{}, false},
      {Bytes(encrypted.begin(), encrypted.begin() + 35), false},  // one byte short of an empty container
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& bytes = cases[i].first;
    EXPECT_EQ(KeyManager::IsAESEncrypted(stream_test::ToBinary(bytes)), cases[i].second);
    stream_test::WriteFileBytes(folder_.Native("probe"), bytes);
    auto file = ZrFileSystem::CreateReadableFile(folder_.Module("probe"));
    // Starting from position 1 shows that the check looks at the beginning of the file and not at
    // the current position, and that it puts the position back. The empty file has no byte to
    // skip, so it stays at 0.
    if (!bytes.empty()) file->SetPosition(1);
    EXPECT_EQ(KeyManager::IsAESEncrypted(*file), cases[i].second);
    EXPECT_EQ(file->GetPosition(), bytes.empty() ? 0 : 1);  // left where it was
  }
}

TEST_F(StreamEncryption, RoundTripThroughFilesLeavesNothingPlainOnDisk) {
  // The plain stream goes to disk only sealed with the process's key.
  {
    // The inner scope destroys the stream before the file is read back. The file itself has to
    // survive that, because it is the source of the encryption below.
    auto sealed = CreateSealedTemporaryWriteBlockStream(
        ZrFileSystem::CreateWriteableFile(folder_.Module("plain.tmp"), ZrFileSystem::kCloseKeeps));
    sealed->WriteVersion("1.0");
    sealed->BeginBlock(1000);
    sealed->WriteString(kSecret);
    sealed->WriteInt32(1234);
    sealed->EndBlock();
  }
  EXPECT_FALSE(stream_test::Contains(stream_test::ReadFileBytes(folder_.Native("plain.tmp")), kSecret));
  EXPECT_FALSE(KeyManager::IsAESEncrypted(stream_test::ToBinary(stream_test::ReadFileBytes(folder_.Native("plain.tmp")))));

  stream_test::WriteFileBytes(folder_.Native("cube.cube"), Bytes(100000, 'o'));  // an older, longer file
  ASSERT_EQ(ZrCOMShared::EncryptFileStream(manager_.get(), 0, folder_.Module("plain.tmp"), folder_.Module("cube.cube")),
            S_OK);
  const Bytes stored = stream_test::ReadFileBytes(folder_.Native("cube.cube"));
  // Well under the 100000 bytes that were there before, so the old file was replaced and not just
  // overwritten at its start.
  EXPECT_LT(stored.size(), 200u);
  EXPECT_TRUE(KeyManager::IsAESEncrypted(stored.data(), stored.size()));
  EXPECT_FALSE(stream_test::Contains(stored, kSecret));

  ASSERT_EQ(ZrCOMShared::DecryptFileStream(manager_.get(), 0, nullptr, folder_.Module("cube.cube"),
                                           folder_.Module("read.tmp")),
            S_OK);
  const Bytes temporary = stream_test::ReadFileBytes(folder_.Native("read.tmp"));
  // The decrypted copy on disk is sealed again: the text cannot be found in it, yet it is no
  // container and opens as a normal block stream within this process.
  EXPECT_FALSE(stream_test::Contains(temporary, kSecret));
  EXPECT_FALSE(KeyManager::IsAESEncrypted(temporary.data(), temporary.size()));
  ExpectSecret(*GetReadBlockStreamFromFile(ZrFileSystem::CreateReadableFile(folder_.Module("read.tmp"))));

  // A wrong key leaves the temporary file empty.
  ZrBase::Message error;
  // read.tmp still holds the good copy from the decryption above, so a size of 0 afterwards proves
  // that the old content was cleared and not merely left unwritten.
  EXPECT_EQ(ZrCOMShared::DecryptFileStream(other_.get(), 0, nullptr, folder_.Module("cube.cube"),
                                           folder_.Module("read.tmp"), &error),
            ZrCOMShared::kEncryptionAuthenticationFailed);
  EXPECT_NE(error.GetFullTextUTF8().find("fails authentication"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(folder_.Native("read.tmp")), 0u);

  // A damaged source fails before the target is touched.
  stream_test::WriteFileBytes(folder_.Native("damaged.tmp"), Bytes(64, 'd'));
  EXPECT_LT(ZrCOMShared::EncryptFileStream(manager_.get(), 0, folder_.Module("damaged.tmp"), folder_.Module("cube.cube"),
                                           &error),
            0);
  EXPECT_NE(error.GetFullTextUTF8().find("not a block stream"), std::string::npos) << error.GetFullTextUTF8();
  // The comparison covers every byte, so even a target reopened and partly rewritten would show.
  EXPECT_EQ(stream_test::ReadFileBytes(folder_.Native("cube.cube")), stored);

  // Nothing else was left behind in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Root())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no set order, so the names are sorted before the
  // comparison. The two key files come from SetUp.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cube.cube", "damaged.tmp", "key", "other.key", "plain.tmp", "read.tmp"}));
}

TEST_F(StreamEncryption, TheKeyNeverReachesALogRecordOrAMessage) {
  ZrLog::RecordCapture capture;
  std::vector<std::string> texts;
  ZrBase::Message error;
  Bytes encrypted = Encrypt(manager_.get());
  std::string text;
  // Two failures supply the texts to search: a wrong key here, and a source file that does not
  // exist below.
  Decrypt(other_.get(), encrypted, &text);
  texts.push_back(text);
  ZrCOMShared::DecryptFileStream(other_.get(), 0, nullptr, folder_.Module("missing"), folder_.Module("t"), &error);
  texts.push_back(error.GetFullTextUTF8());
  // The records are collected last, so those of the encryption and of both failures are included.
  for (const auto& record : capture.GetRecords()) texts.push_back(record.text);
  const Bytes key = KeyBytes(1);
  std::string hex;
  // Writes the high half of each byte first, so the key 1, 8, 15, 22 starts as 01080f16.
  for (uint8_t byte : key) {
    static const char kHex[] = "0123456789abcdef";
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  const std::string raw(key.begin(), key.end());
  for (const auto& t : texts) {
    // Comparing in lower case also finds a key that was printed in capital hex digits.
    std::string lower = t;
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only the first 8 key bytes are searched for, as raw bytes here and as 16 hex digits below,
    // so a message that shows just the front part of the key fails too.
    EXPECT_EQ(t.find(raw.substr(0, 8)), std::string::npos) << t;
    EXPECT_EQ(lower.find(hex.substr(0, 16)), std::string::npos) << t;
  }
}

// Both forms of partial encryption hide the text in the stored bytes, and neither counts as a
// container that needs the key manager.
TEST_F(StreamEncryption, PartialEncryptionIsReadWithoutTheKey) {
  for (bool emptyKey : {false, true}) {
    SCOPED_TRACE(emptyKey ? "empty key" : "manager's key");
    auto stream = CreatePartialEncryptedSafeWriteBlockStream(
        nullptr, 1, emptyKey ? ZrEncryptor::kEncryptionPartialNoKey : ZrEncryptor::kEncryptionPartial,
        emptyKey ? "" : kPartialKey);
    stream->WriteVersion("1.0");
    stream->BeginBlock(1000);
    stream->WriteString(kSecret);
    stream->WriteInt32(1234);
    stream->EndBlock();
    const Bytes bytes = stream_test::ToBytes(stream->TakeContent());
    EXPECT_FALSE(stream_test::Contains(bytes, kSecret));
    EXPECT_FALSE(stream_test::Contains(bytes, kPartialKey));
    EXPECT_FALSE(KeyManager::IsAESEncrypted(bytes.data(), bytes.size()));
    // The reader is given the bytes and nothing else, so getting the content back shows that no
    // key has to be supplied.
    ExpectSecret(*stream_test::ReadBytes(bytes));
  }
}

TEST(EncryptionHash, HashesTheTextsUnits) {
  EXPECT_EQ(ZrEncryptor::Hash::HashData(u"abc", 0), u"13E228567E8249FCE53337F25D7970DE3BD68AB2653424C7B8F9FD05E33CAEDF");
  // The digest is 32 bytes written as 64 hex digits, and empty text yields one of full length, not
  // an empty result.
  EXPECT_EQ(ZrEncryptor::Hash::HashData(u"", 0).size(), 64u);
  // The only second argument accepted in this test is 0; with 1 the function throws a Message
  // instead of returning a code.
  EXPECT_THROW(ZrEncryptor::Hash::HashData(u"abc", 1), ZrBase::Message);
}

}  // namespace
