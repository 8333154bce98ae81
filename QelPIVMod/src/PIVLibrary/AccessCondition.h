#ifndef VELKA_PIV_ACCESSCONDITION_H
#define VELKA_PIV_ACCESSCONDITION_H

// What must be satisfied before a PIV object may be used, read or written:
// never (00), always (FF), or a rule number 1 to 8 in the low four bits, with
// bit 10 marking the contactless conditions.
class AccessCondition
{
public:
    static const AccessCondition never;
    static const AccessCondition always;

    static constexpr unsigned char CONTACTLESS = 0x10;
    static constexpr unsigned char RULE_MASK = 0x0F;

    constexpr AccessCondition(unsigned char value = 0x00) : m_value(value) {}
    constexpr operator unsigned char() const { return m_value; }

    constexpr unsigned char getValue() const { return m_value; }
    // The rule number without the contactless bit.
    constexpr unsigned char getRule() const { return static_cast<unsigned char>(m_value & RULE_MASK); }
    // Whether the condition asks for a PIN (rules 1 to 5 and 8).
    constexpr bool requiresLogin() const
    {
        return m_value != 0x00 && m_value != 0xFF &&
               (getRule() == 1 || getRule() == 2 || getRule() == 3 || getRule() == 4 || getRule() == 5 ||
                getRule() == 8);
    }
    // Whether a write condition leaves the object unchangeable (never, rule 7).
    constexpr bool forbidsModification() const
    {
        return m_value == 0x00 || (m_value != 0xFF && getRule() == 7);
    }

private:
    unsigned char m_value;
};

inline constexpr AccessCondition AccessCondition::never{0x00};
inline constexpr AccessCondition AccessCondition::always{0xFF};

#endif
