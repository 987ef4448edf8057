// file_registry.h - the list of files open through this layer and, under each file, its open
// records, the same on every platform. A node (one file) has `records`, `next` and `previous`;
// a record has `node`, `next` and `previous`. Private to src/platform; callers hold the
// registry's lock.
#pragma once

namespace plat::detail {

// Lists the record under the node, and the node in the registry when it is new.
template <typename Node, typename Record>
void RegistryAdd(Node** registry, Record* record, Node* node) {
    if (node->records == nullptr) {
        node->previous = nullptr;
        node->next = *registry;
        if (*registry != nullptr) {
            (*registry)->previous = node;
        }
        *registry = node;
    }
    record->node = node;
    record->previous = nullptr;
    record->next = node->records;
    if (node->records != nullptr) {
        node->records->previous = record;
    }
    node->records = record;
}

// Unlists the record; its node goes with the last record. Returns the node when it is no
// longer listed, for the caller to free outside the lock.
template <typename Node, typename Record>
Node* RegistryRemove(Node** registry, Record* record) {
    Node* node = record->node;
    if (record->previous != nullptr) {
        record->previous->next = record->next;
    } else {
        node->records = record->next;
    }
    if (record->next != nullptr) {
        record->next->previous = record->previous;
    }
    if (node->records != nullptr) {
        return nullptr;
    }
    if (node->previous != nullptr) {
        node->previous->next = node->next;
    } else {
        *registry = node->next;
    }
    if (node->next != nullptr) {
        node->next->previous = node->previous;
    }
    return node;
}

} // namespace plat::detail
