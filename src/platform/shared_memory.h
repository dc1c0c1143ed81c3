// Named shared memory (the named file mapping the client creates for the frame area).
//
// A mapping NAME is the POSIX shared-memory object "/" + NAME, every '/' inside NAME replaced by
// '_' (the same rule as named semaphores). The client creates it; the pre-processor only opens
// it. A view longer than the object is refused here: Windows refuses it, while Linux would map it
// and fault on the first access beyond the object.
#ifndef QORU_PLATFORM_SHARED_MEMORY_H_
#define QORU_PLATFORM_SHARED_MEMORY_H_

#include <cstddef>
#include <string>

namespace platform {

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates the object with `size` bytes (zero-filled), or opens an existing one and grows it to
  // `size` when it is smaller. The creator's side.
  bool Create(const std::string& name, size_t size, std::string* err);

  // Opens an existing object for reading and writing. False when it does not exist.
  bool Open(const std::string& name, std::string* err);

  // Maps a read-write view of the first `size` bytes (one view per object; a second call
  // replaces the first). False when the object is shorter than `size` or `size` is 0.
  bool Map(size_t size, std::string* err);

  // The object's size now (the creator may shrink it after the view was mapped: bytes of the
  // view beyond it must not be touched). 0 when not open or when it cannot be read.
  size_t ObjectSize() const;

  // Protects the process against a creator that shrinks the object while the view is in use:
  // an access to a page the object no longer backs would end the process (SIGBUS). With the
  // guard, that page is replaced by a private zero page instead, the access completes (on
  // garbage), and TakeFault reports it. At most four guarded views per process.
  bool GuardView(std::string* err);
  // True once after such a fault; the view is then mapped from the object again.
  bool TakeFault();

  // The mapped view, or nullptr; its length.
  unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

  // Unmaps the view and closes the object.
  void Close();

  // Removes the name; mapped views stay valid. False when it did not exist.
  static bool Unlink(const std::string& name);

 private:
  int fd_ = -1;
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  int guard_slot_ = -1;
};

}  // namespace platform

#endif  // QORU_PLATFORM_SHARED_MEMORY_H_
