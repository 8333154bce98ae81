#ifndef VELKA_COPERATION_H
#define VELKA_COPERATION_H

// The one staged operation a session may have under way.
class COperation
{
public:
    // Fixed values: the engine's session code passes them.
    enum OpType
    {
        OP_FIND = 0,
        OP_ENCRYPT = 1,
        OP_DECRYPT = 2,
        OP_SIGN = 3,
        OP_VERIFY = 4,
        OP_SIGN_RECOVER = 5,
        OP_VERIFY_RECOVER = 6,
        OP_DIGEST = 7,
        // No operation; also asks about any operation.
        OP_NONE = 8
    };

    COperation();
    virtual ~COperation();

    bool init(OpType type);
    bool reset();
    bool isInitialized(OpType type) const;
    OpType getType() const { return m_type; }

private:
    short m_active;
    OpType m_type;
};

#endif
