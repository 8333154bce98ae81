#ifndef ALGOS_ALGOSEXCEPTIONS_H
#define ALGOS_ALGOSEXCEPTIONS_H

// The namespace-level exception classes of the crypto library. The classes
// nested in Key (Key.h) and in the key pair, padder and signature classes
// live with those classes.
#include "Toolbox/crypto/exceptions/CAllocationFailure.h"
#include "Toolbox/crypto/exceptions/CCryptoException.h"
#include "Toolbox/crypto/exceptions/CInvalidChainingMode.h"
#include "Toolbox/crypto/exceptions/CInvalidDataSize.h"
#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/exceptions/CKeyException.h"
#include "Toolbox/crypto/exceptions/CKeyNotInitialized.h"
#include "Toolbox/crypto/exceptions/CPadderException.h"
#include "Toolbox/crypto/exceptions/CSignatureException.h"
#include "Toolbox/crypto/exceptions/CWQException.h"

#endif
