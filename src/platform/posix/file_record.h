// file_record.h - the record behind a POSIX File and the node shared by every record of one
// file, as files.cpp (opens, share modes, the registry) and file_buffer.cpp (reads, writes,
// positions) both see them; only generic POSIX code.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "file_cache.h"
#include "platform.h"

namespace plat {
struct FileRecord;
}

namespace plat::posix {

// One file (device and inode) open through this layer in this process. Listed in the registry
// while any record is open on it; its fields other than `shared` change under the registry's
// lock only.
struct FileNode {
    dev_t device;
    ino_t inode;
    FileRecord* records; // the open records of this file
    FileNode* next;      // in the registry
    FileNode* previous;
    detail::FileShare shared; // what the buffers of the file's records share
};

} // namespace plat::posix

namespace plat {

struct FileRecord {
    detail::FileCache cache; // first, for the inline FileRead; the position and the buffer of
                             // buffered files
    int fd;
    uint32_t access; // kGenericRead / kGenericWrite as asked: what the handle may do
    uint32_t share;  // kShareRead / kShareWrite: what it lets the other opens do
    bool buffered;   // a regular file: positions are the record's own, I/O is positional
    posix::FileNode* node;
    FileRecord* next; // among the node's records
    FileRecord* previous;
};

} // namespace plat
