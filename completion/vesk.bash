# bash completion for vesk: its options, and the names of the notes kept under ~/vesk.

# Prints the note names found under the notes directory, one a line: the path below it without
# ".md", sub-folders included. .trash/ holds notes the remote store no longer has, so it is left out.
_vesk_note_names()
{
    local dir="${HOME:+$HOME/}vesk" path
    [ -d "$dir" ] || return 0
    find "$dir" -path "$dir/.trash" -prune -o \( -type f -o -type l \) -name '*.md' -print \
        2>/dev/null |
        while IFS= read -r path; do
            path=${path#"$dir"/}
            printf '%s\n' "${path%.md}"
        done
}

# Sets COMPREPLY to those of the given candidates that begin with the word typed so far. Names
# holding blanks or other characters the shell would split or expand are offered escaped, as the
# shell reads them back.
_vesk_offer()
{
    local typed=$1 candidate quoted=0
    shift
    # Inside an opening quote, bash keeps the quote and takes the candidates as they are; otherwise
    # the word typed so far may hold backslash escapes, and so must the candidates.
    case $typed in
        [\"\']*) typed=${typed#?} quoted=1 ;;
        *) typed=$(printf '%s' "$typed" | sed 's/\\\(.\)/\1/g') ;;
    esac
    for candidate in "$@"; do
        case $candidate in
            "$typed"*)
                [ "$quoted" -eq 1 ] || candidate=$(printf '%q' "$candidate")
                COMPREPLY+=("$candidate")
                ;;
        esac
    done
}

_vesk()
{
    local cur=${COMP_WORDS[COMP_CWORD]} command=${COMP_WORDS[1]} name
    local -a notes=()
    COMPREPLY=()

    # Only the first argument chooses the command; "-d" takes one note name, "-r" two, "--" (the
    # end of the options) one, and the other options none.
    case $COMP_CWORD/$command in
        1/* | 2/-d | 2/-r | 3/-r | 2/--) ;;
        *) return 0 ;;
    esac
    while IFS= read -r name; do
        # As the first argument, a name that begins with "-" would be taken for an option.
        [ "$COMP_CWORD" -eq 1 ] && [ "${name#-}" != "$name" ] && name=./$name
        notes+=("$name")
    done < <(_vesk_note_names)

    if [ "$COMP_CWORD" -eq 1 ]; then
        _vesk_offer "$cur" -h --help --version --encrypt --status -c -d -r -s -p "${notes[@]}"
    else
        _vesk_offer "$cur" "${notes[@]}"
    fi
    return 0
}

complete -F _vesk vesk
