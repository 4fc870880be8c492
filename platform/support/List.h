/*
 * BList: an ordered list of untyped pointers. The list never owns its items.
 */
#pragma once

#include <SupportDefs.h>
#include <vector>

class BList {
public:
    explicit BList(int32 count = 20);
    BList(const BList& other) = default;
    BList& operator=(const BList& other) = default;
    ~BList() = default;

    bool AddItem(void* item);
    bool AddItem(void* item, int32 index);
    bool RemoveItem(void* item);
    void* RemoveItem(int32 index);
    void MakeEmpty();

    // Null when index is out of range.
    void* ItemAt(int32 index) const;
    void* FirstItem() const { return ItemAt(0); }
    void* LastItem() const { return ItemAt(CountItems() - 1); }
    int32 IndexOf(void* item) const;
    bool HasItem(void* item) const { return IndexOf(item) >= 0; }
    int32 CountItems() const { return static_cast<int32>(fItems.size()); }
    bool IsEmpty() const { return fItems.empty(); }

private:
    std::vector<void*> fItems;
};
