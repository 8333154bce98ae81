/*
 * Turns a text key into the wording for the current language. setLanguage() maps a language code
 * to an enum value kept in one file-wide variable, and translate() uses that value as an index
 * into the key's row of a table built on first use. A language change therefore affects later
 * translate() calls, while strings already handed out stay as they were. Placeholders such as
 * @PIN@ are returned untouched.
 */
#include "common/Translations.h"

#include <map>
#include <vector>

namespace
{

// The values are positions in a table row, 0 to 4, so Lithuanian (3) picks "Atšaukti" for
// "cancel". A new or moved language needs the same change in the rows of texts().
enum Language
{
    Estonian,
    English,
    Russian,
    Lithuanian,
    Latvian
};

Language gLanguage = English;

// One text per language, in the order of Language. Trailing blanks belong
// to the text: the panels append to it.
const std::map<std::string, std::vector<std::string>>& texts()
{
    // Rows are plain vectors, so the compiler accepts one with a missing text; the gap shows up as
    // std::out_of_range from translate() once that language is in use.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"language", {"ET", "EN", "RU", "LT", "LV"}},
        {"auth PIN",
         {"Autentimiseks sisesta @PIN@:", "For authentication enter @PIN@:",
          "Для идентификации введите @PIN@-код:", "Norėdami patvirtinti tapatybę, įveskite @PIN@:",
          "Lai autentificētos, ievadi @PIN@:"}},
        {"auth PIN pinpad",
         {"Autentimiseks sisesta @PIN@ kaardilugeja sõrmistikult",
          "For authentication enter @PIN@ from PIN pad",
          "Для идентификации введите @PIN@-код при помощи клавиатуры",
          "Norėdami patvirtinti tapatybę, įveskite @PIN@, pasinaudodami klaviatūra",
          "Lai autentificētos, ievadi @PIN@ no PIN ievades ierīces"}},
        {"sign PIN",
         {"Allkirjastamiseks sisesta @PIN@:", "For signing enter @PIN@:", "Для подписания введите @PIN@:",
          "Norėdami pasirašyti, įveskite @PIN@ kodą:", "Lai parakstītu, ievadi @PIN@:"}},
        {"sign PIN pinpad",
         {"Allkirjastamiseks sisesta @PIN@ kaardilugeja sõrmistikult", "For signing enter @PIN@ from PIN pad",
          "Для подписания введите @PIN@ с PIN-клавиатуры",
          "Norėdami pasirašyti, įveskite PIN kodą @PIN@ klaviatūros pagalba",
          "Lai parakstītu, ievadi @PIN@ paredzētajā PIN ievades ierīcē"}},
        {"tries left",
         {"Katseid jäänud:", "Tries left:", "Возможных попыток:", "Liko bandymų:", "Atlikuši mēģinājumi:"}},
        {"incorrect PIN2",
         {"Vale PIN! ", "Incorrect PIN! ", "Неправильный PIN! ", "Neteisingas PIN! ", "Nepareizs PIN! "}},
        {"PIN2 blocked",
         {"PIN2 blokeeritud, ei saa allkirjastada!", "PIN2 blocked, cannot sign!",
          "PIN2 блокирован, невозможно подписать!", "PIN2 užblokuotas, pasirašymas negalimas!",
          "PIN2 bloķēts, nav iespējams parakstīt!"}},
        {"error", {"Viga", "Error", "Ошибка", "Klaida", "Kļūda"}},
        {"cancel", {"Katkesta", "Cancel", "Отменить", "Atšaukti", "Atcelt"}},
        {"select certificate",
         {"Sertifikaadi valik", "Select certificate", "Выбор сертификата", "Pasirinkite sertifikatą",
          "Izvēlēties sertifikātu"}},
        {"select", {"Vali", "Select", "Выбрать", "Pasirinkti", "Izvēlēties"}},
        {"certificate", {"Sertifikaat", "Certificate", "Сертификат", "Sertifikatas", "Sertifikāts"}},
        {"type", {"Tüüp", "Type", "Тип", "Tipas", "Tips"}},
        {"valid to", {"Kehtiv kuni", "Valid to", "Действительный до", "Galioja iki", "Derīgs līdz"}},
        {"cert info",
         {"Sertifikaadi valikuga nõustun oma nime ja isikukoodi edastamisega teenusepakkujale.",
          "By selecting a certificate I accept that my name and personal ID code will be sent to service "
          "provider.",
          "Выбирая сертификат, я соглащаюсь с тем, что мое имя и личный код будут переданы представителю "
          "услуг.",
          "Pasirinkdama(s) sertifikatą, aš sutinku, kad mano vardas, pavardė ir asmens kodas būtų perduoti "
          "e. paslaugos teikėjui.",
          "Izvēloties sertifikātu, es apstiprinu, ka mans vārds un personas kods tiks nosūtīts pakalpojuma "
          "sniedzējam."}},
    };
    return table;
}

} // namespace

void Translations::setLanguage(const std::string& language)
{
    static const std::map<std::string, Language> codes = {
        {"et", Estonian}, {"est", Estonian},  {"en", English},     {"eng", English}, {"ru", Russian},
        {"rus", Russian}, {"lt", Lithuanian}, {"lit", Lithuanian}, {"lv", Latvian},  {"lat", Latvian},
    };
    // The match is case-sensitive and takes no region suffix: "et-EE" is not found. An unknown
    // code does not keep the language set before: "est" followed by "fi" ends in English.
    const auto found = codes.find(language);
    gLanguage = found != codes.end() ? found->second : English;
}

std::string Translations::translate(const std::string& key)
{
    // The table is const, so operator[] is not available; at() also makes a mistyped key fail
    // instead of giving an empty text.
    return texts().at(key).at(gLanguage);
}
