/*
 * Declares an owning handle for a distinguished name, which can be built from a raw name or from a
 * list of general names and read back whole or by entry type.
 */
#ifndef VELKA_P15OBJECTS_X509NAME_H
#define VELKA_P15OBJECTS_X509NAME_H

#include "P15Objects/AttributeCertificate/ObjectIdentifier.h"

#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>
#include <vector>

// An X.509 distinguished name, owned.
class X509Name
{
public:
    // Entry types, numbered as OpenSSL's object table.
    enum EntryType
    {
        // These values must stay equal to the OpenSSL numbers, because getEntries casts an
        // EntryType straight to a NID for its search.
        CommonName = NID_commonName,
        Surname = NID_surname,
        GivenName = NID_givenName,
        SerialNumber = NID_serialNumber,
        CountryName = NID_countryName,
        LocalityName = NID_localityName,
        StateOrProvinceName = NID_stateOrProvinceName,
        OrganizationName = NID_organizationName,
        OrganizationalUnitName = NID_organizationalUnitName,
        Title = NID_title,
        EmailAddress = NID_pkcs9_emailAddress
    };

    explicit X509Name(X509_NAME* name = nullptr);
    X509Name(const X509Name& other);
    X509Name(X509Name&& other) noexcept;
    X509Name& operator=(X509Name other) noexcept;
    virtual ~X509Name();

    // The directory name of the first GeneralName, or a null name.
    static X509Name fromGeneralNames(const GENERAL_NAMES* names);

    bool isNull() const { return m_name == nullptr; }

    std::vector<unsigned char> getValue() const;
    std::string getLabel() const;
    std::string getFirstEntry() const;
    // Keeps the order of the name and pairs each text with its type.
    std::vector<std::pair<ObjectIdentifier, std::string>> getEntries() const;
    // Returns the texts of one type only, in name order; a type that is absent gives an empty
    // list.
    std::vector<std::string> getEntries(EntryType type) const;

private:
    X509_NAME* m_name;
};

#endif
