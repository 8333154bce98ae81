/*
 * Declares the descriptor that maps an attribute certificate entry to and from a card object:
 * InitFromP15ToP11 leads the read path and GetP15Content the write path, with converters for the
 * parts of the record between them.
 */
#ifndef VELKA_CP15ATTRIBUTECERTIFICATEOBJECT_H
#define VELKA_CP15ATTRIBUTECERTIFICATEOBJECT_H

#include "P15Objects/CP15CertificateObject.h"

// Names are enough here since only pointers appear below; code that touches the members includes
// the asn1 header.
struct CertificateChoice;
struct CertificateObjectX509Attribute;
struct X509AttributeCertificateAttributes;

// Descriptor of an attribute certificate of the CDF; its entry carries
// no identifier.
class CP15AttributeCertificateObject : public CP15CertificateObject
{
public:
    explicit CP15AttributeCertificateObject(CCryptoObject* object);
    ~CP15AttributeCertificateObject() override;

    CObjectDesc* clone() override;
    unsigned int GetP15Content(CBuffer& content) override;
    unsigned int getObjectKind() override;

    // Returns kFailure for a null entry, else the status of the common object attributes.
    unsigned int InitFromP15ToP11(CertificateObjectX509Attribute* entry);
    unsigned int X509AttributeCertificateAttributesToP11(X509AttributeCertificateAttributes* attributes);
    unsigned int GetX509AttributeCertificateValue(X509AttributeCertificateAttributes* attributes,
                                                  unsigned char** value, unsigned int& length);
    unsigned int SerializeP15EFID(X509AttributeCertificateAttributes* attributes);
    unsigned int X509AttributeCertificateAttributesFromP11(X509AttributeCertificateAttributes* attributes);
    unsigned int X509CertificateAttributesFromP11(X509AttributeCertificateAttributes* attributes);
    unsigned int SerializeToP15(CertificateChoice* entry, CBuffer& content);
};

#endif
