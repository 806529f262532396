#version 130
// Each point adds a small share of its channel.
void main()
{
    gl_FragColor = vec4(gl_Color.rgb / 10000.0, 0.0);
}
