#ifndef VELKA_PIVSECUREMESSAGINGRULE_H
#define VELKA_PIVSECUREMESSAGINGRULE_H

// When the PIV module protects the card link with Opacity secure messaging:
// when the settings do not disable it (PIV/DisableSM, else
// SecureMessaging/Disable) and the reader is contactless, or
// PIV/EnableSMWithContactCard is set, or the card is an SPE card.
namespace PIVSecureMessagingRule
{

struct Inputs
{
    bool pivDisableSM;           // PIV/DisableSM
    bool secureMessagingDisable; // SecureMessaging/Disable, read only without PIV/DisableSM
    bool contactlessReader;
    bool smWithContactCard; // PIV/EnableSMWithContactCard
    bool spe;
};

// smDisabled of the module.
bool isDisabled(bool pivDisableSM, bool secureMessagingDisable);
// A reader name that marks a contactless link: OMNIKEY with -CL, or
// "contactless"; case-sensitive.
bool isContactlessReaderName(const char* name);
// Whether binding the reader marks secure messaging as required (and
// selects the application to learn the suite).
bool isRequiredAtBinding(bool smDisabled, bool contactlessReader, bool smWithContactCard);
// Whether the channel is switched on once the profile is chosen.
bool isOn(const Inputs& inputs);

} // namespace PIVSecureMessagingRule

#endif
