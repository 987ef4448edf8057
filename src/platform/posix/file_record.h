// file_record.h - the record behind a POSIX File and the node shared by every record of one
// file, as files.cpp (opens, share modes, the registry) and file_buffer.cpp (reads, writes,
// positions, the read buffer) both see them; only generic POSIX code.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace plat {
struct FileRecord;
}

namespace plat::posix {

// One file (device and inode) open through this layer in this process. Listed in the registry
// while any record is open on it; its fields other than `writes` change under the registry's
// lock only.
struct FileNode {
    dev_t device;
    ino_t inode;
    FileRecord* records; // the open records of this file
    FileNode* next;      // in the registry
    FileNode* previous;
    // Counts the writes made through any record of the file: a read window filled before the
    // count last moved may hold bytes that are no longer the file's.
    std::atomic<uint32_t> writes;
};

} // namespace plat::posix

namespace plat {

struct FileRecord {
    int fd;
    uint32_t access; // kGenericRead / kGenericWrite as asked: what the handle may do
    uint32_t share;  // kShareRead / kShareWrite: what it lets the other opens do
    bool buffered;   // a regular file: positions are the record's own, I/O is positional
    posix::FileNode* node;
    FileRecord* next; // among the node's records
    FileRecord* previous;
    // Buffered files only: where the caller stands, and the window bytes[0, filled) of the file
    // from offset `start`, valid while the node's write count is still `writesSeen`.
    int64_t position;
    int64_t start;
    uint32_t filled;
    uint32_t writesSeen;
    alignas(64) char bytes[kFileReadBufferBytes];
};

} // namespace plat
