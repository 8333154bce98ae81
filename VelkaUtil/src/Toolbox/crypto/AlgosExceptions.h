#ifndef ALGOS_ALGOSEXCEPTIONS_H
#define ALGOS_ALGOSEXCEPTIONS_H

// The namespace-level exception classes of the crypto library. The classes
// nested in Key (Key.h) and in the key pair, padder and signature classes
// live with those classes.
#include "exceptions/CWQException.h"
#include "exceptions/CCryptoException.h"
#include "exceptions/CAllocationFailure.h"
#include "exceptions/CKeyException.h"
#include "exceptions/CPadderException.h"
#include "exceptions/CSignatureException.h"
#include "exceptions/CInvalidChainingMode.h"
#include "exceptions/CInvalidDataSize.h"
#include "exceptions/CInvalidDataValue.h"
#include "exceptions/CKeyNotInitialized.h"

#endif
