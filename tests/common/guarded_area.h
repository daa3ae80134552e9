// Memory for copy tests whose first and last bytes lie against inaccessible pages, so
// that a read or write one byte outside the area faults instead of passing unseen.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define GUARDED_AREA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GUARDED_AREA_ASAN 1
#endif
#endif
#ifdef GUARDED_AREA_ASAN
#include <sanitizer/asan_interface.h>
#endif

class GuardedArea {
public:
    // At least `bytes` usable bytes (whole pages), between two guard pages.
    explicit GuardedArea(size_t bytes)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes + page_ - 1) / page_ * page_;
        if (size_ == 0)
            size_ = page_;
        void *map = mmap(nullptr, size_ + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            std::abort();
        map_ = static_cast<uint8_t *>(map);
        set_access(PROT_READ | PROT_WRITE);
    }

    ~GuardedArea() { munmap(map_, size_ + 2 * page_); }

    GuardedArea(const GuardedArea &) = delete;
    GuardedArea &operator=(const GuardedArea &) = delete;

    uint8_t *begin() const { return map_ + page_; }
    uint8_t *end() const { return begin() + size_; }
    size_t size() const { return size_; }

    // A side that a routine only reads is made read-only while it runs.
    void set_read_only(bool on) { set_access(on ? PROT_READ : PROT_READ | PROT_WRITE); }

    // Under AddressSanitizer, marks every byte of the area but [first, first + count)
    // unaddressable, so that even a read past the end that stays inside its 8-byte
    // word (which no guard page can catch) is reported. Without it, does nothing.
    void expose_only(const uint8_t *first, size_t count)
    {
#ifdef GUARDED_AREA_ASAN
        ASAN_POISON_MEMORY_REGION(begin(), static_cast<size_t>(first - begin()));
        ASAN_POISON_MEMORY_REGION(first + count, static_cast<size_t>(end() - (first + count)));
#else
        (void)first;
        (void)count;
#endif
    }

    void expose_all()
    {
#ifdef GUARDED_AREA_ASAN
        ASAN_UNPOISON_MEMORY_REGION(begin(), size_);
#endif
    }

    void fill(uint8_t value) { std::memset(begin(), value, size_); }

    // Distinct-looking bytes that are never 0x00 or 0xff, the two fill values of the
    // tests, so that a copied byte can always be told from an untouched one.
    void fill_pattern(unsigned seed)
    {
        for (size_t i = 0; i < size_; ++i)
            begin()[i] = static_cast<uint8_t>(1 + (i * 37 + seed * 101 + (i >> 8)) % 254);
    }

private:
    void set_access(int prot)
    {
        if (mprotect(begin(), size_, prot) != 0)
            std::abort();
    }

    uint8_t *map_ = nullptr;
    size_t page_ = 0;
    size_t size_ = 0;
};
