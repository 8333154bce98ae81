#ifndef VELKA_CSETTINGKEY_H
#define VELKA_CSETTINGKEY_H

#include <cstddef>

// One configuration key of QELMiddlewareConf.xml: the parameter element, the
// attribute, how it is read and its default. VelkaKeys lists every key the
// system reads; read them with CVelkaSettings::getValue / getBool.
class CSettingKey
{
public:
    enum Kind
    {
        Text,
        Bool
    };

    const char* parameter;
    const char* attribute;
    Kind kind;
    const char* textDefault; // Text keys
    short boolDefault;       // Bool keys

    static constexpr CSettingKey text(const char* p, const char* a, const char* def = "")
    {
        return CSettingKey{p, a, Text, def, 0};
    }
    static constexpr CSettingKey flag(const char* p, const char* a, short def)
    {
        return CSettingKey{p, a, Bool, "", def};
    }
};

namespace VelkaKeys
{

// Engine options and trace log.
inline constexpr CSettingKey LogPath = CSettingKey::text("Log", "Path");
inline constexpr CSettingKey LogDebugLevel = CSettingKey::text("Log", "DebugLevel");
inline constexpr CSettingKey LogActivate = CSettingKey::flag("Log", "Activate", 0);
// Whole APDU bytes in the trace (PIN command bodies never).
inline constexpr CSettingKey LogApduData = CSettingKey::flag("Log", "ApduData", 0);
inline constexpr CSettingKey SessionTimeoutActivate = CSettingKey::flag("SessionTimeout", "Activate", 0);
inline constexpr CSettingKey SessionTimeoutTime = CSettingKey::text("SessionTimeout", "Time");
inline constexpr CSettingKey DialogBoxWaitDialogBox = CSettingKey::flag("DialogBox", "WaitDialogBox", 0);
inline constexpr CSettingKey CachePinActivate = CSettingKey::flag("CachePin", "Activate", 0);
inline constexpr CSettingKey CacheHashActivate = CSettingKey::flag("CacheHash", "Activate", 0);
inline constexpr CSettingKey PinUnblocking = CSettingKey::flag("Pin", "Unblocking", 0);
inline constexpr CSettingKey Pkcs11NoCheckUserAlreadyLogged =
    CSettingKey::flag("PKCS11", "NoCheckUserAlreadyLogged", 0);
inline constexpr CSettingKey Pkcs11ForceProtectedPath = CSettingKey::flag("PKCS11", "ForceProtectedPath", 0);
inline constexpr CSettingKey Pkcs11AuthRequireForDeletion =
    CSettingKey::flag("PKCS11", "AuthRequireForDeletion", 0);
inline constexpr CSettingKey Pkcs11VirtualSlot = CSettingKey::flag("PKCS11", "VirtualSlot", 0);
inline constexpr CSettingKey Pkcs11FirstSlotIndex = CSettingKey::text("PKCS11", "FirstSlotIndex");
// Certificate objects.
inline constexpr CSettingKey Pkcs11AttributeFromCertificate =
    CSettingKey::flag("PKCS11", "AttributeFromCertificate", 0);
// Card modules.
inline constexpr CSettingKey Pkcs11ProtectedPathWithBiometryEnabled =
    CSettingKey::flag("PKCS11", "ProtectedPathWithBiometryEnabled", 1);
inline constexpr CSettingKey Pkcs11NoProtectedPathForBioDevice =
    CSettingKey::flag("PKCS11", "NoProtectedPathForBioDevice", 0);
// Empty: the callers then use "A0000000030000".
inline constexpr CSettingKey CardManagerAid = CSettingKey::text("CardManager", "Aid");
// Card identification and the card-module framework.
inline constexpr CSettingKey DisableGetMemoryFreeActivate =
    CSettingKey::flag("DisableGetMemoryFree", "Activate", 0);
inline constexpr CSettingKey CacheDataActivate = CSettingKey::flag("CacheData", "Activate", 0);
inline constexpr CSettingKey CacheDataNoModificationCheck =
    CSettingKey::flag("CacheData", "NoModificationCheck", 0);
inline constexpr CSettingKey CacheDataGlobalSpace = CSettingKey::flag("CacheData", "GlobalSpace", 0);
inline constexpr CSettingKey SecureMessagingDisable = CSettingKey::flag("SecureMessaging", "Disable", 0);
// PEM file of trusted Opacity CVC signer roots; empty: the card's signer is taken as supplied.
inline constexpr CSettingKey SecureMessagingTrustStore = CSettingKey::text("SecureMessaging", "TrustStore");
// Engine tokens.
inline constexpr CSettingKey ReaderVirtualKeyBoard = CSettingKey::flag("Reader", "VirtualKeyBoard", 0);
inline constexpr CSettingKey ReaderDisablePCSC2 = CSettingKey::flag("Reader", "DisablePCSC2", 0);
// String library language when LANG gives none.
inline constexpr CSettingKey GuiLanguage = CSettingKey::text("GUI", "Language");
// Socket of the PIN dialog server; empty: the per-user default.
inline constexpr CSettingKey GuiSocketPath = CSettingKey::text("GUI", "SocketPath");
// The user PIN a cleaned token gets; empty: each card module's own default PIN.
inline constexpr CSettingKey PinDefaultValue = CSettingKey::text("Pin", "DefaultValue");
// The value presented to block the user PIN before a token is cleaned.
inline constexpr CSettingKey PinBlockingValue = CSettingKey::text("Pin", "BlockingValue", "93062");
inline constexpr CSettingKey PinDisablePinFormatCheck = CSettingKey::flag("Pin", "DisablePinFormatCheck", 0);
inline constexpr CSettingKey PinIgnoreCaseSensitive = CSettingKey::flag("Pin", "IgnoreCaseSensitive", 0);
// Key mixed into the digest of the PIN-policy files, hexadecimal; every
// tool that writes policy files uses the same one. Never traced.
inline constexpr CSettingKey PinPolicyKey =
    CSettingKey::text("PinPolicy", "Key", "F3B424EDC260EC41CA526FBAE72725BB7E485C");
// PIV card module.
inline constexpr CSettingKey PivDataDiscoveryEnabled = CSettingKey::flag("PIV", "DataDiscoveryEnabled", 0);
inline constexpr CSettingKey PivOffCardCertEnabled = CSettingKey::flag("PIV", "OffCardCertEnabled", 1);
inline constexpr CSettingKey PivRetiredX509CertificateDiscoveryEnabled =
    CSettingKey::flag("PIV", "RetiredX509CertificateDiscoveryEnabled", 1);
inline constexpr CSettingKey PivSymmetricKeyDiscoveryEnabled =
    CSettingKey::flag("PIV", "SymmetricKeyDiscoveryEnabled", 1);
inline constexpr CSettingKey PivHTTPProxyServer = CSettingKey::text("PIV", "HTTPProxyServer");
inline constexpr CSettingKey PivHTTPProxyPort = CSettingKey::text("PIV", "HTTPProxyPort");
// Milliseconds.
inline constexpr CSettingKey PivHTTPTimeout = CSettingKey::text("PIV", "HTTPTimeout", "5000");
inline constexpr CSettingKey PivDisableSM = CSettingKey::flag("PIV", "DisableSM", 0);
inline constexpr CSettingKey PivEnableSMWithContactCard =
    CSettingKey::flag("PIV", "EnableSMWithContactCard", 0);
// Minidriver-layout card module.
inline constexpr CSettingKey MsftSMMode = CSettingKey::text("MSFT", "SMMode");
// IAS-ECC card module; compared with "TALVO".
inline constexpr CSettingKey InstallTypeType = CSettingKey::text("InstallType", "Type");
// IAS-ECC key file transport key: 16 bytes as hex, no default. Empty: no
// mutual authentication.
inline constexpr CSettingKey IasTransportKey = CSettingKey::text("IAS", "TransportKey");
// Sorvan V3 transport key of key file 8008: 16 bytes as hex, no default.
// Empty or malformed: no secure messaging.
inline constexpr CSettingKey SorvanV3TransportKey = CSettingKey::text("SorvanV3", "TransportKey");
// Parvis Classic key-encryption key of key file 8008: 16 bytes as hex, no
// default (the card issuer's). Empty or malformed: no secure-messaging keys.
inline constexpr CSettingKey ParvisClassicKeyEncryptionKey =
    CSettingKey::text("ParvisClassic", "KeyEncryptionKey");

inline constexpr const CSettingKey* All[] = {
    &LogPath,
    &LogDebugLevel,
    &LogActivate,
    &LogApduData,
    &SessionTimeoutActivate,
    &SessionTimeoutTime,
    &DialogBoxWaitDialogBox,
    &CachePinActivate,
    &CacheHashActivate,
    &PinUnblocking,
    &Pkcs11NoCheckUserAlreadyLogged,
    &Pkcs11ForceProtectedPath,
    &Pkcs11AuthRequireForDeletion,
    &Pkcs11VirtualSlot,
    &Pkcs11FirstSlotIndex,
    &Pkcs11AttributeFromCertificate,
    &Pkcs11ProtectedPathWithBiometryEnabled,
    &Pkcs11NoProtectedPathForBioDevice,
    &CardManagerAid,
    &DisableGetMemoryFreeActivate,
    &CacheDataActivate,
    &CacheDataNoModificationCheck,
    &CacheDataGlobalSpace,
    &SecureMessagingDisable,
    &ReaderVirtualKeyBoard,
    &ReaderDisablePCSC2,
    &GuiLanguage,
    &GuiSocketPath,
    &PinDefaultValue,
    &PinBlockingValue,
    &PinDisablePinFormatCheck,
    &PinIgnoreCaseSensitive,
    &PinPolicyKey,
    &PivDataDiscoveryEnabled,
    &PivOffCardCertEnabled,
    &PivRetiredX509CertificateDiscoveryEnabled,
    &PivSymmetricKeyDiscoveryEnabled,
    &PivHTTPProxyServer,
    &PivHTTPProxyPort,
    &PivHTTPTimeout,
    &PivDisableSM,
    &PivEnableSMWithContactCard,
    &MsftSMMode,
    &InstallTypeType,
    &SecureMessagingTrustStore,
    &IasTransportKey,
    &SorvanV3TransportKey,
    &ParvisClassicKeyEncryptionKey,
};
inline constexpr size_t Count = sizeof(All) / sizeof(All[0]);

} // namespace VelkaKeys

#endif
