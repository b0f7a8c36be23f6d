// The operations every open file object offers: its name, the same-file test,
// size and position. Writers and readers derive from it virtually, so an
// object that is both reads and writes through one GenericFile.
#pragma once

#include <cstdint>
#include <string>

namespace ZrBase {
class Message;
}

namespace ZrFileSystem {

class GenericFile {
 public:
  virtual ~GenericFile() = default;

  // The path exactly as given to the factory.
  virtual const std::u16string& GetName() const = 0;
  // True while the stored path still names the file the handle has open. A
  // failed query puts its message in front of `errors` (may be null).
  virtual bool IsSameFileAtPath(ZrBase::Message* errors) const = 0;
  virtual int64_t GetSize() const = 0;
  virtual int64_t GetPosition() const = 0;
  virtual void MovePosition(int64_t delta) = 0;
  virtual void SetPosition(int64_t offset) = 0;
  // Moves to the end and returns the new position, which is the size.
  virtual int64_t SetPositionToEnd() = 0;

 protected:
  GenericFile() = default;
  GenericFile(const GenericFile&) = delete;
  GenericFile& operator=(const GenericFile&) = delete;
};

}  // namespace ZrFileSystem
