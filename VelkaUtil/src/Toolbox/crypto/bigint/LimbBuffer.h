#ifndef ALGOS_LIMBBUFFER_H
#define ALGOS_LIMBBUFFER_H

#include <cstdint>

#include "Toolbox/crypto/bigint/Limbs.h"

namespace Algos
{

// Zeroed scratch limbs for one operation, on the stack when small; wiped
// before release because they may hold key material.
class LimbBuffer
{
public:
    explicit LimbBuffer(limbs::size n) : m_n(n), m_heap(n > INLINE ? new std::uint64_t[n]() : nullptr)
    {
        if (!m_heap)
            for (limbs::size i = 0; i < n; ++i)
                m_inline[i] = 0;
    }
    ~LimbBuffer()
    {
        volatile std::uint64_t* p = m_heap ? m_heap : m_inline;
        for (limbs::size i = 0; i < m_n; ++i)
            p[i] = 0;
        delete[] m_heap;
    }
    LimbBuffer(const LimbBuffer&) = delete;
    LimbBuffer& operator=(const LimbBuffer&) = delete;

    limbs::limb* get() { return reinterpret_cast<limbs::limb*>(m_heap ? m_heap : m_inline); }
    limbs::size size() const { return m_n; }

private:
    static constexpr limbs::size INLINE = 160;
    limbs::size m_n;
    std::uint64_t* m_heap;
    std::uint64_t m_inline[INLINE];
};

} // namespace Algos

#endif
