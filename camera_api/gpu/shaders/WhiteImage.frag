#version 130
// Flat-field correction: the source divided by the white image.
uniform sampler2D uTexSource;
uniform sampler2D uTexWhite;
in vec2 texture_coordinate;

void main()
{
    vec4 quotient =
        texture2D(uTexSource, texture_coordinate) / texture2D(uTexWhite, texture_coordinate);
    gl_FragColor = vec4(quotient.rgb, 1.0);
}
