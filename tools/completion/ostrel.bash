# Bash completion for ostrel-render, ostrel-check and ostrel-compare.
# Options come from the tool's own --help; the values of an option that
# takes one of a list come from the tool too (file types, checks), so the
# completion never lists what the installed tool would refuse.

_ostrel_tool() {
    local cur prev words cword split
    _init_completion -s || return
    local tool=$1  # as typed: the tool that runs for lists
    case ${tool##*/}:$prev in
        *:--help | *:--version) return ;;
        ostrel-render:--type | ostrel-render:-t)
            COMPREPLY=($(compgen -W "$("$tool" --list-types 2>/dev/null | cut -d' ' -f1)" \
                -- "$cur"))
            return ;;
        ostrel-render:--format | ostrel-render:-f | ostrel-render:--input-format)
            COMPREPLY=($(compgen -W 'pcm8 pcm16 pcm24 pcm32 float double' -- "$cur"))
            return ;;
        ostrel-render:--clip)
            COMPREPLY=($(compgen -W 'warn error' -- "$cur"))
            return ;;
        ostrel-render:--input-type)
            COMPREPLY=($(compgen -W 'raw' -- "$cur"))
            return ;;
        ostrel-render:--output-dir | ostrel-render:-o)
            _filedir -d
            return ;;
        ostrel-check:--only | ostrel-check:--skip)
            # A comma-separated list of checks and groups: complete its last name.
            local names prefix=
            names=$("$tool" --list-checks 2>/dev/null | cut -d' ' -f1)
            names+=" $(printf '%s\n' $names | cut -d. -f1 | sort -u)"
            [[ $cur == *,* ]] && prefix=${cur%,*},
            COMPREPLY=($(compgen -P "$prefix" -W "$names" -- "${cur##*,}"))
            compopt -o nospace
            return ;;
        ostrel-check:--json | ostrel-check:-j | ostrel-check:--junit | ostrel-check:--replay)
            _filedir
            return ;;
        ostrel-render:--param | ostrel-render:-p | *:--program | *:--block-size | *:-b | \
        *:--quality | *:--channels | *:-c | *:--jobs | ostrel-render:-j | *:--timeout | \
        ostrel-render:--rate | ostrel-render:-r | *:--remix | *:--input-rate | \
        *:--input-channels | ostrel-check:-t | *:--strictness | *:-s | *:--seed)
            return ;;  # a value of the user's own
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$tool")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _ostrel_tool ostrel-render ostrel-check ostrel-compare
