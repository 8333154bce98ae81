#ifndef VELKA_PIVDATAMODEL_H
#define VELKA_PIVDATAMODEL_H

#include <string>
#include <vector>

#include "PIVLibrary/CredentialDescription.h"
#include "PIVLibrary/DataContainerDescription.h"
#include "PIVLibrary/KeyContainerDescription.h"
#include "PIVLibrary/KeyDescription.h"

// What a PIV card can hold and how the module names, tags and protects it.
// Fixed once built; every lookup returns the first match of its list, or
// null (or 0) when nothing matches. Rows belong to the model.
class PIVDataModel
{
public:
    PIVDataModel();

    const KeyContainerDescription* getKeyContainerDescription(int keyReference) const;
    const KeyContainerDescription* getKeyContainerDescriptionWithContainerID(int containerId) const;
    unsigned int getTagFromKeyContainerID(int containerId) const;
    const KeyContainerDescription*
    getKeyContainerDescriptionWithPrivateKeyLabel(const std::wstring& label) const;
    const KeyDescription* getKeyDescription(int keyReference) const;
    const DataContainerDescription* getDataContainerDescription(int tag) const;
    const DataContainerDescription* getPacsDescription(int tag) const;
    const CredentialDescription* getCredentialDescription(int credentialId) const;
    unsigned int getTagFromContainerID(int containerId) const;
    unsigned int getContainerIDFromTag(unsigned int tag) const;

    const std::vector<KeyContainerDescription>& getKeyContainers() const { return m_keyContainers; }
    const std::vector<DataContainerDescription>& getDataContainers() const { return m_dataContainers; }

private:
    std::vector<KeyContainerDescription> m_keyContainers;
    std::vector<KeyDescription> m_keys;
    std::vector<DataContainerDescription> m_dataContainers;
    std::vector<DataContainerDescription> m_pacs;
    std::vector<CredentialDescription> m_credentials;
};

#endif
